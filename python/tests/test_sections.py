"""Cascades of sections: sosfilt, Filter(sos=...) and sfilter.dask.sosfilt equal
running each section over the whole signal in turn, bit for bit."""

import numpy as np
import pytest
import scipy.signal

import sfilter
from support import assert_same_bits, assert_same_result


def random_sos(rng, sections, complex_=False):
    """Stable-ish sections with a[0] != 1 in some, so the reciprocal scale takes part."""
    sos = np.empty((sections, 6), np.complex64 if complex_ else np.float32)
    for k in range(sections):
        sos[k, :3] = rng.standard_normal(3)
        sos[k, 3:] = [1.0 if k % 2 else 1.25, -0.6, 0.2]
        if complex_:
            sos[k] += 0.1j * rng.standard_normal(6).astype(np.float32)
    return sos


def section_by_section(sos, x, axis=-1):
    y = x
    for row in sos:
        y = sfilter.lfilter(row[:3], row[3:], y, axis=axis)
    return y


CASES = {
    "real": dict(complex_sos=False, complex_x=False),
    "complex signal": dict(complex_sos=False, complex_x=True),
    "complex sections": dict(complex_sos=True, complex_x=False),
}


def make(rng, complex_sos, complex_x, samples=120, channels=3):
    sos = random_sos(rng, 3, complex_sos)
    x = rng.standard_normal((channels, samples)).astype(np.float32)
    if complex_x:
        x = (x + 1j * rng.standard_normal(x.shape)).astype(np.complex64)
    return sos, x


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_sosfilt_is_lfilter_section_by_section(rng, case):
    sos, x = make(rng, **case)
    expected = section_by_section(sos, x)
    assert_same_bits(sfilter.sosfilt(sos, x), expected)
    assert_same_bits(sfilter.sosfilt(sos, x.T, axis=0), expected.T)


@pytest.mark.parametrize("sizes", [[120], [1] * 120, [0, 7, 0, 50, 63], [2, 1, 117]],
                         ids=["whole", "single samples", "empty blocks between", "short blocks"])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_any_split_into_blocks_gives_the_whole_signal_result(rng, case, sizes):
    sos, x = make(rng, **case)
    f = sfilter.Filter(sos=sos, channels=3)
    out = np.concatenate([f.process(part) for part in np.split(x, np.cumsum(sizes)[:-1], axis=1)], axis=1)
    assert_same_bits(out, section_by_section(sos, x))
    # The state: one record per section, each where that section's whole-signal run ends.
    state = f.state
    assert len(state.sections) == 3 and state.frames == 120
    _, whole = sfilter.sosfilt(sos, x, return_state=True)
    for got, want in zip(state.sections, whole.sections):
        assert_same_result((got.input_history, got.output_history, got.input_position, got.output_position),
                           (want.input_history, want.output_history, want.input_position, want.output_position))


def test_a_state_from_sosfilt_goes_on_in_sosfilt_and_in_a_filter(rng):
    sos, x = make(rng, complex_sos=False, complex_x=False)
    whole = sfilter.sosfilt(sos, x)
    head, state = sfilter.sosfilt(sos, x[:, :50], return_state=True)
    assert_same_bits(np.concatenate([head, sfilter.sosfilt(sos, x[:, 50:], state=state)], axis=1), whole)
    assert_same_bits(np.concatenate([head, sfilter.Filter(state=state).process(x[:, 50:])], axis=1), whole)


def test_a_high_order_design_that_rounding_breaks_as_one_filter_works_as_sections(rng):
    # Butterworth order 8 at 0.02: its (b, a) rounded to float32 is unstable;
    # its sections are not.
    x = rng.standard_normal(4000)
    with pytest.warns(sfilter.StabilityWarning, match="outside the unit circle"):
        assert not np.isfinite(sfilter.lfilter(*scipy.signal.butter(8, 0.02), x)).all()
    sos = scipy.signal.butter(8, 0.02, output="sos")
    y = sfilter.sosfilt(sos, x)
    assert np.isfinite(y).all()
    assert_same_bits(y, section_by_section(sos.astype(np.float32), x.astype(np.float32)))
    [(b, a)] = sfilter.Filter(sos=sos[:1]).coefficients
    assert_same_bits(b, sos[0, :3].astype(np.float32))


BAD_SOS = {
    "1-d": (np.ones(6), ValueError, r"shape \(sections, 6\)"),
    "five columns": (np.ones((2, 5)), ValueError, r"shape \(sections, 6\)"),
    "no sections": (np.ones((0, 6)), ValueError, r"shape \(sections, 6\)"),
    "strings": (np.array([["1"] * 6]), TypeError, "real or complex"),
}


@pytest.mark.parametrize("sos, error, message", BAD_SOS.values(), ids=BAD_SOS.keys())
def test_sos_of_another_shape_is_refused(sos, error, message):
    with pytest.raises(error, match=message):
        sfilter.sosfilt(sos, np.ones(4, np.float32))
    with pytest.raises(error, match=message):
        sfilter.Filter(sos=sos)


def test_b_and_sos_together_are_refused():
    with pytest.raises(TypeError, match="not both"):
        sfilter.Filter([1.0], [1.0], sos=np.ones((1, 6)))


@pytest.mark.parametrize("chunks", [(3, 120), (1, 13), ((2, 1), (0, 60, 1, 59))],
                         ids=["one chunk", "every channel alone", "uneven, an empty chunk"])
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_dask_cascades_equal_the_whole_signal_result(rng, case, chunks):
    da = pytest.importorskip("dask.array")
    import sfilter.dask

    sos, x = make(rng, **case)
    y = sfilter.dask.sosfilt(sos, da.from_array(x, chunks=chunks))
    assert y.chunks == da.from_array(x, chunks=chunks).chunks
    assert_same_bits(y.compute(scheduler="threads", num_workers=4), section_by_section(sos, x))


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_worker_threads_do_not_change_a_cascade(rng, case):
    # More channels than one lane group, so that workers split them.
    sos, x = make(rng, **case, samples=700, channels=20)
    expected = section_by_section(sos, x)
    for workers in (1, 3, -1):
        assert_same_bits(sfilter.sosfilt(sos, x, workers=workers), expected)
    f = sfilter.Filter(sos=sos, channels=20)
    out = np.concatenate([f.process(part, workers=4) for part in np.array_split(x, 3, axis=1)], axis=1)
    assert_same_bits(out, expected)


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_a_cascade_split_in_blocks_ends_in_each_sections_own_state(rng, case):
    # Rows enough for several blocks, channels for several groups: each group
    # takes each block through all three sections before the next block.
    sos, x = make(rng, **case, samples=3 * 4096 + 5, channels=20)
    y_parts, states = x, []
    for row in sos:
        y_parts, state = sfilter.lfilter(row[:3], row[3:], y_parts, workers=1, return_state=True)
        states.append(state.sections[0])
    for workers in (None, 3):
        y, state = sfilter.sosfilt(sos, x, workers=workers, return_state=True)
        assert_same_bits(y, y_parts)
        for mine, expected in zip(state.sections, states):
            assert_same_bits(mine.input_history, expected.input_history)
            assert_same_bits(mine.output_history, expected.output_history)
            assert (mine.input_position, mine.output_position) == \
                (expected.input_position, expected.output_position)
        # and it goes on from there as one run would
        more = make(rng, **case, samples=4096 + 3, channels=20)[1]
        assert_same_bits(sfilter.sosfilt(sos, more, state=state, workers=workers),
                         section_by_section(sos, np.concatenate([x, more], axis=1))[:, x.shape[1]:])
