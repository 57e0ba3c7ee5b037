"""sfilter.StabilityWarning: raised exactly for filters whose binary32
coefficients cannot give finite outputs, and never changing a result."""

import subprocess
import warnings

import numpy as np
import pytest
import scipy.signal

import sfilter
import sfilter.dask

F = np.float32
CASES = {
    # name: (b, a, part of the warning, or None)
    "stable": ([0.2, 0.4, 0.2], [1.25, -0.3, 0.1], None),
    "poles just inside": ([1], [1, -1.9999, 0.99999], None),
    "no feedback": ([0.5, 0.5], [1], None),
    "complex, stable": ([1], np.array([1, -0.5j], np.complex64), None),
    "a[0] = 0": ([1], [0, 1], "a[0] is 0: every sum is multiplied by 1/a[0]"),
    "a pole on the circle": ([1], [1, -1], "a pole lies on the unit circle (largest |pole| = 1)"),
    "a pole outside": ([1], [1, -2], "a pole lies outside the unit circle (largest |pole| = 2)"),
    # Stable as written (|pole|^2 = 0.999999999); a[2] rounds to 1 in float32.
    "unstable once rounded": ([1], np.array([1, -1.5, 0.999999999], F), "on the unit circle"),
    "complex pole outside": ([1], np.array([1, -1.25j], np.complex64), "outside the unit circle"),
    "b not finite": ([1, np.inf], [1], "b[1] is inf"),
    "a not finite": ([1], [1, np.nan], "a[1] is nan"),
}


def as_taps(values):
    array = np.asarray(values)
    return array if array.dtype in (np.float32, np.complex64) else array.astype(F)


def with_and_without_warnings(run, expected):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = run()
    ours = [w for w in caught if issubclass(w.category, sfilter.StabilityWarning)]
    assert len(ours) == len(caught), [str(w.message) for w in caught]
    # The outputs' count, when some are not finite, follows; it is tested below.
    judged = [w for w in ours if w.category is sfilter.StabilityWarning]
    if expected is None:
        assert ours == []
    else:
        assert len(judged) == 1 and expected in str(judged[0].message), [str(w.message) for w in ours]
        assert all(w.filename == __file__ for w in ours)  # points at the caller's line
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sfilter.StabilityWarning)
        quiet = run()
    return result, quiet


@pytest.mark.parametrize("name", CASES)
def test_every_entry_point_warns_exactly_when_it_should(name):
    b, a, expected = CASES[name]
    b, a = as_taps(b), as_taps(a)
    x = np.linspace(-1, 1, 40, dtype=F).reshape(20, 2)
    runs = {
        "lfilter": lambda: sfilter.lfilter(b, a, x, axis=0),
        "Filter": lambda: sfilter.Filter(b, a, channels=2, axis=0).process(x),
        "Filter.from_state": lambda: sfilter.Filter.from_state(
            sfilter.State.at_rest(b, a, 2), axis=0).process(x),
        "dask": lambda: sfilter.dask.lfilter(b, a, x, axis=0).compute(),
    }
    reference = sfilter.call(b, a, x, np.zeros((b.size, 2), F),
                             np.zeros((max(a.size - 1, 0), 2), F), 0, 0).y
    for entry, run in runs.items():
        result, quiet = with_and_without_warnings(run, expected)
        # A warning changes nothing: the bits are those of the plug-in call.
        for y in (result, quiet):
            np.testing.assert_array_equal(np.asarray(y).view(np.uint32 if y.dtype == F else np.uint64),
                                          reference.view(np.uint32 if reference.dtype == F else np.uint64),
                                          err_msg=entry)


def test_the_warning_is_a_user_warning_that_can_be_made_an_error():
    assert issubclass(sfilter.StabilityWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error", sfilter.StabilityWarning)
        with pytest.raises(sfilter.StabilityWarning, match="a pole lies outside"):
            sfilter.lfilter(F([1]), F([1, -2]), F([1, 2, 3]))


@pytest.mark.parametrize("name", ["stable", "a[0] = 0", "a pole on the circle", "a pole outside",
                                  "unstable once rounded", "b not finite"])
def test_the_program_warns_in_the_same_words(cli, name):
    b, a, _ = CASES[name]
    b, a = as_taps(b), as_taps(a)
    as_text = lambda taps: ",".join(f"0x{bits:08x}" for bits in taps.view(np.uint32))
    run = subprocess.run([str(cli), "coefficients", "--b", as_text(b), "--a", as_text(a)],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    said = [line.removeprefix("warning: ") for line in run.stderr.splitlines()]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sfilter.lfilter(b, a, np.zeros(1, F))
    # The program's words, then what to do about it in Python.
    judged = [str(w.message) for w in caught if w.category is sfilter.StabilityWarning]
    assert len(judged) == len(said)
    for ours, theirs in zip(judged, said):
        assert ours.startswith(theirs + ". "), (ours, theirs)


def test_each_section_of_a_cascade_is_judged():
    stable, outside = [1, 0, 0, 1, -0.5, 0], [1, 0, 0, 1, -2, 0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sfilter.sosfilt([stable, stable], F([1, 2]))
        assert caught == []
        sfilter.sosfilt([stable, outside], F([1, 2]))
        sfilter.Filter(state=sfilter.State.at_rest(sos=[outside]))
    assert [w.category for w in caught] == [sfilter.StabilityWarning] * 2
    assert all("outside the unit circle" in str(w.message) and w.filename == __file__ for w in caught)


def test_every_call_of_an_unstable_filter_warns_however_often_it_is_made():
    # The judgement is cached by the coefficients' bits; the warning is not.
    b, a = F([1]), F([1, -2])
    runs = [lambda: sfilter.lfilter(b, a, F([1, 2])),
            lambda: sfilter.lfilter(b, a, F([1, 2]), return_state=True),
            lambda: sfilter.lfilter(b, a, F([[1, 2]]), axis=1),
            lambda: sfilter.sosfilt([[1, 0, 0, 1, -2, 0]], F([1, 2]))]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        for _ in range(3):
            for run in runs:
                run()
        sfilter.lfilter(b, F([1, -0.5]), F([1, 2]))
    assert len(caught) == 3 * len(runs)
    assert all(w.category is sfilter.StabilityWarning and w.filename == __file__ for w in caught)


AS_AN_ERROR = 'To make this an error: warnings.simplefilter("error", sfilter.StabilityWarning)'
ADVICE = {
    # name: (b, a, whether second-order sections are suggested)
    "a high-order design": (*scipy.signal.butter(8, 0.02), True),
    "a second-order pole outside": ([1], [1, 0, -4], False),
    "a[0] = 0 of a high order": ([1], [0, 1, 0.5, 0.25], False),
    "b not finite": ([np.inf], [1], False),
}


@pytest.mark.parametrize("name", ADVICE)
def test_the_warning_says_how_to_make_it_an_error_and_when_sections_would_help(name):
    b, a, sections = ADVICE[name]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        sfilter.lfilter(b, a, np.zeros(4))
    [judged] = [str(w.message) for w in caught if w.category is sfilter.StabilityWarning]
    assert judged.endswith(". " + AS_AN_ERROR)
    assert ("sfilter.sosfilt(sos, x) with sos = scipy.signal.butter(..., output='sos')" in judged) \
        == sections


# b = 1, a = 1, -2 on ones: y[n] = 2**(n+1) - 1, which reaches 2**128, past
# the largest float32, at n = 127 and stays infinite: 73 of 200 samples.
DOUBLING = (F([1]), F([1, -2]))
ONES = np.ones(200, F)
COUNTED = {
    "lfilter": (lambda: sfilter.lfilter(*DOUBLING, ONES), ["73 of 200 outputs are not finite"]),
    "lfilter, two channels, with its state": (
        lambda: sfilter.lfilter(*DOUBLING, np.stack([ONES, ONES]), return_state=True)[0],
        ["146 of 400 outputs are not finite"]),
    "lfilter, complex: a sample counts once": (
        lambda: sfilter.lfilter(*DOUBLING, ONES * np.complex64(1 + 1j)),
        ["73 of 200 outputs are not finite"]),
    "sosfilt": (lambda: sfilter.sosfilt([[1, 0, 0, 1, -2, 0]], ONES), ["73 of 200 outputs"]),
    "sosfilt, an unstable section after a stable one": (
        lambda: sfilter.sosfilt([[1, 0, 0, 1, 0, 0], [1, 0, 0, 1, -2, 0]], ONES), ["73 of 200 outputs"]),
    # Counted block by block: the first 100 outputs are finite.
    "Filter.process": (lambda: [f.process(half) for f in [sfilter.Filter(*DOUBLING)]
                                for half in (ONES[:100], ONES[100:])],
                       ["73 of 100 outputs are not finite"]),
    "Filter.from_state": (
        lambda: sfilter.Filter.from_state(sfilter.State.at_rest(*DOUBLING)).process(ONES[:130]),
        ["3 of 130 outputs are not finite"]),
    "one output": (lambda: sfilter.lfilter([1], [0, 1], F([1])), ["1 of 1 output is not finite"]),
    "finite outputs are not counted": (lambda: sfilter.lfilter(*DOUBLING, ONES[:127]), []),
}


@pytest.mark.parametrize("name", COUNTED)
def test_a_call_that_warned_counts_its_outputs_that_are_not_finite(name):
    run, counts = COUNTED[name]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        run()
    counted = [w for w in caught if w.category is sfilter.NonFiniteOutputWarning]
    assert [str(w.message)[:len(c)] for w, c in zip(counted, counts)] == counts
    assert len(counted) == len(counts)
    assert all(w.filename == __file__ for w in counted)
    assert all(str(w.message).endswith(" not finite (infinite or NaN)") for w in counted)


def test_a_stable_filter_is_never_counted_however_its_outputs_end():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        y = sfilter.lfilter(F([1]), F([1, -0.5]), F([1, np.nan, np.inf]))
        sfilter.Filter(F([1]), F([1, -0.5])).process(F([np.inf, 1]))
    assert not np.isfinite(y[1:]).any()


def test_the_count_can_be_silenced_apart_and_an_error_stops_before_filtering():
    assert issubclass(sfilter.NonFiniteOutputWarning, sfilter.StabilityWarning)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.simplefilter("ignore", sfilter.NonFiniteOutputWarning)
        sfilter.lfilter(*DOUBLING, ONES)
    assert [w.category for w in caught] == [sfilter.StabilityWarning]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.simplefilter("error", sfilter.StabilityWarning)
        with pytest.raises(sfilter.StabilityWarning) as raised:
            sfilter.Filter(*DOUBLING)
    assert raised.type is sfilter.StabilityWarning and caught == []


def test_dask_warns_when_the_graph_is_made():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        y = sfilter.dask.lfilter(*DOUBLING, ONES)
    [judged] = caught
    assert judged.category is sfilter.StabilityWarning and judged.filename == __file__
    assert str(judged.message).endswith(AS_AN_ERROR)
