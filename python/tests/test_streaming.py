"""sfilter.Filter: any split of a signal into blocks gives the one-call result."""

import numpy as np
import pytest

import sfilter
from support import KERNELS, assert_same_bits, assert_same_result, random_inputs

SAMPLES = 60

SPLITS = {
    "whole": [SAMPLES],
    "halves": [30, 30],
    "single samples": [1] * SAMPLES,
    "blocks shorter than the history": [2, 1, 3, 2, 52],
    "empty blocks between": [0, 17, 0, 0, 43, 0],
    "uneven": [7, 23, 11, 19],
}


def one_call(inputs):
    s = sfilter.State.at_rest(inputs.b, inputs.a, inputs.x.shape[1])
    return sfilter.call(inputs.b, inputs.a, inputs.x, s.input_history, s.output_history, 0, 0)


def blocks_of(x, sizes):
    edges = np.cumsum([0, *sizes])
    return [x[lo:hi] for lo, hi in zip(edges[:-1], edges[1:])]


@pytest.mark.parametrize("sizes", SPLITS.values(), ids=SPLITS.keys())
@pytest.mark.parametrize("complexity", [KERNELS[k] for k in ("real", "complex signal", "complex b, real signal")],
                         ids=["real", "complex signal", "complex b"])
def test_any_split_gives_the_one_call_result(rng, sizes, complexity):
    complexity = {k: v for k, v in complexity.items() if k in ("b", "x")}
    inputs = random_inputs(rng, nb=5, na=4, samples=SAMPLES, channels=3, specials=0.02, **complexity)
    whole = one_call(inputs)

    f = sfilter.Filter(inputs.b, inputs.a, channels=3, axis=0)
    out = np.concatenate([f.process(block) for block in blocks_of(inputs.x, sizes)])

    assert_same_bits(out, whole.y)
    state = f.state
    assert_same_result((state.input_history, state.output_history, state.input_position, state.output_position),
                       whole[1:])


def test_one_channel_takes_1d_blocks(rng):
    inputs = random_inputs(rng, channels=1)
    whole = one_call(inputs)
    f = sfilter.Filter(inputs.b, inputs.a)
    out = [f.process(block) for block in blocks_of(inputs.x[:, 0], [10, 27])]
    assert out[0].shape == (10,)
    assert_same_bits(np.concatenate(out), whole.y[:, 0])


def test_from_state_goes_on_where_the_filter_stopped(rng):
    inputs = random_inputs(rng, samples=SAMPLES, channels=2)
    whole = one_call(inputs)
    first = sfilter.Filter(inputs.b, inputs.a, channels=2, axis=0)
    head = first.process(inputs.x[:25])
    state = first.state
    # The state handed out is a copy: changing it changes neither filter.
    resumed = sfilter.Filter.from_state(state, axis=0)
    state.input_history[:] = 99
    tail = resumed.process(inputs.x[25:])
    assert_same_bits(np.concatenate([head, tail]), whole.y)
    assert_same_bits(first.process(inputs.x[25:]), tail)


def test_reset_starts_again_from_rest(rng):
    inputs = random_inputs(rng, channels=2)
    f = sfilter.Filter(inputs.b, inputs.a, channels=2, axis=0)
    first = f.process(inputs.x)
    f.reset()
    assert_same_bits(f.process(inputs.x), first)


def test_the_time_axis_is_the_last_unless_given(rng):
    # As in sfilter.lfilter: channels x samples by default; any axis on request,
    # the other axes' channels in C order.
    inputs = random_inputs(rng, channels=6, samples=30)
    x = inputs.x.reshape(30, 2, 3)
    expected = sfilter.lfilter(inputs.b, inputs.a, x, axis=0)
    for axis in (0, 1, -1):
        f = sfilter.Filter(inputs.b, inputs.a, channels=6, axis=axis)
        moved = np.moveaxis(x, 0, axis)
        out = np.concatenate([f.process(part) for part in np.array_split(moved, [4, 11], axis=axis)], axis=axis)
        assert_same_bits(np.moveaxis(out, axis, 0), expected)
    assert sfilter.Filter([1.0], [1.0]).axis == -1


BAD_BLOCKS = {
    "1-d block for two channels": (2, np.zeros(5, np.float32)),
    "samples x channels with the default axis": (2, np.zeros((5, 2), np.float32)),
    "three channels for two": (2, np.zeros((3, 5), np.float32)),
    "3-d block of another channel count": (1, np.zeros((5, 2, 1), np.float32)),
}


@pytest.mark.parametrize("channels, block", BAD_BLOCKS.values(), ids=BAD_BLOCKS.keys())
def test_blocks_of_the_wrong_shape_are_refused(channels, block):
    f = sfilter.Filter([1.0], [1.0], channels=channels)
    with pytest.raises(ValueError, match="channel"):
        f.process(block)


def test_a_state_that_does_not_fit_is_refused_when_resuming():
    # A state from a filter with a shorter b: caught when the filter is made, not at the first block.
    short = sfilter.Filter([1.0, 0.5], [1.0], channels=2).state
    with pytest.raises(ValueError, match="other coefficients"):
        sfilter.Filter([1.0, 0.5, 0.25], [1.0], state=short)
    with pytest.raises(ValueError, match="2 channels; channels=3"):
        sfilter.Filter([1.0, 0.5], [1.0], channels=3, state=short)



@pytest.mark.parametrize("channels", [0, -1])
def test_a_filter_of_no_channels_is_refused(channels):
    with pytest.raises(ValueError, match=f"channels must be at least 1, got {channels}"):
        sfilter.Filter([1.0], [1.0], channels=channels)


EMPTY = {"b": ([], [1.0]), "a": ([1.0], [])}


@pytest.mark.parametrize("b, a", EMPTY.values(), ids=EMPTY.keys())
def test_coefficients_are_judged_at_construction_without_a_call(monkeypatch, b, a):
    import sfilter._call

    def no_call(*args):
        raise AssertionError("the filter called the plug-in before any block")

    monkeypatch.setattr(sfilter._sections, "call_converted", no_call)
    with pytest.raises(ValueError, match="empty"):
        sfilter.Filter(b, a)
    sfilter.Filter([0.5, 0.5], [1.0, 0.25], channels=3)


def test_from_state_goes_through_init(monkeypatch):
    made = []
    original = sfilter.Filter.__init__

    def watched(self, *args, **kwargs):
        made.append(kwargs)
        original(self, *args, **kwargs)

    monkeypatch.setattr(sfilter.Filter, "__init__", watched)
    state = sfilter.State.at_rest([1.0, 0.5], [1.0], 2)
    f = sfilter.Filter.from_state(state, axis=0)
    assert made and f.channels == 2 and f.axis == 0


def test_coefficients_are_the_values_used():
    f = sfilter.Filter([0.1, 2**24 + 1], [1.0, 0.3j])
    [(b, a)] = f.coefficients
    assert b.dtype == np.float32 and a.dtype == np.complex64
    assert_same_bits(b, np.array([0.1, 2**24 + 1], np.float32))
    assert_same_bits(a, np.array([1.0, 0.3j], np.complex64))
    with pytest.raises(TypeError, match=r"b\[0\] = 0\.1"):
        sfilter.Filter([0.1], [1.0], strict=True)


def call_chain(sections, blocks):
    """Each block through sfilter.call, section by section, the histories
    carried from block to block: per block, its output and each section's
    (input_history, output_history, input_position, output_position)."""
    carried = [(np.zeros((b.size, 1), np.float32), np.zeros((a.size - 1, 1), np.float32), 0, 0)
               for b, a in sections]
    for block in blocks:
        signal = block.reshape(-1, 1)
        for k, (b, a) in enumerate(sections):
            result = sfilter.call(b, a, signal, *carried[k])
            signal, carried[k] = result.y, tuple(result[1:])
        yield signal.reshape(block.shape), list(carried)


F = np.float32
BIQUAD = (np.array([0.2, 0.4, 0.2], F), np.array([1.25, -0.3, 0.1], F))
SOS = np.array([[0.2, 0.4, 0.2, 1.25, -0.3, 0.1], [1.0, -0.5, 0.25, 1.0, 0.2, 0.3],
                [0.5, 0.0, -0.5, 2.0, -1.0, 0.5]], F)
SHORT = [5, 1, 0, 64, 2, 17]
# Each a filter and what its blocks are made of (1-d, one channel).
STREAMS = {
    "float32": (dict(b=BIQUAD[0], a=BIQUAD[1]), [F] * len(SHORT)),
    "float64 blocks, converted": (dict(b=BIQUAD[0], a=BIQUAD[1]), [np.float64] * len(SHORT)),
    "complex after real": (dict(b=BIQUAD[0], a=BIQUAD[1]), [F, F, F, np.complex64, F, np.complex64]),
    "complex coefficients": (dict(b=BIQUAD[0].astype(np.complex64) * (1 + 0.5j), a=BIQUAD[1]),
                             [F] * len(SHORT)),
    "cascade of three sections": (dict(sos=SOS), [F] * len(SHORT)),
    "cascade, complex after real": (dict(sos=SOS), [F, np.complex64, F, F, np.complex64, F]),
}


@pytest.mark.parametrize("case", STREAMS.values(), ids=STREAMS.keys())
def test_short_1d_blocks_with_the_state_read_between_them(rng, case):
    # Short 1-d blocks take the filter's quickest path; a long one among
    # them goes as a column. Either way each block and the state after it
    # are those of the chain of calls.
    kwargs, dtypes = case
    sizes = SHORT[:3] + [9000] + SHORT[3:]
    dtypes = dtypes[:3] + [F] + dtypes[3:]
    blocks = []
    for size, dtype in zip(sizes, dtypes):
        values = rng.standard_normal(size) + (1j * rng.standard_normal(size) if dtype == np.complex64 else 0)
        blocks.append(values.astype(dtype))
    f = sfilter.Filter(**kwargs)
    sections = [(b, a) for b, a in f.coefficients]
    for n, (block, (y, carried)) in enumerate(zip(blocks, call_chain(sections, blocks))):
        assert_same_bits(f.process(block), y)
        state = f.state
        for section, expected in zip(state.sections, carried, strict=True):
            assert_same_result((section.input_history, section.output_history,
                                section.input_position, section.output_position), expected)
            section.input_history[:] = 7  # a copy: the filter goes on untouched
        assert state.frames == sum(sizes[:n + 1])
        assert state.complex_signal == any(np.iscomplexobj(b) for b in blocks[:n + 1])


def test_nothing_handed_out_shares_the_zero_histories_of_rest(rng):
    b, a = BIQUAD
    x = rng.standard_normal(40).astype(F)
    from_rest = sfilter.lfilter(b, a, x)
    handed_out = [sfilter.Filter(b, a).state, sfilter.State.at_rest(b, a),
                  sfilter.lfilter(b, a, x[:0], return_state=True)[1]]
    for state in handed_out:
        state.input_history[:] = 1
        state.output_history[:] = 1
    assert_same_bits(sfilter.lfilter(b, a, x), from_rest)
    assert_same_bits(sfilter.Filter(b, a).process(x), from_rest)
    # Nor the caller's coefficients: the state keeps copies of its own.
    b, a = b.copy(), a.copy()
    _, state = sfilter.lfilter(b, a, x, return_state=True)
    b[:], a[1:] = 0, 0
    assert_same_bits(state.b, BIQUAD[0])
    assert_same_bits(state.a, BIQUAD[1])
