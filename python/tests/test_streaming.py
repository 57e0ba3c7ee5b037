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
    s = sfilter.State.at_rest(inputs.b.size, inputs.a.size, inputs.x.shape[1])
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

    f = sfilter.Filter(inputs.b, inputs.a, channels=3)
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
    first = sfilter.Filter(inputs.b, inputs.a, channels=2)
    head = first.process(inputs.x[:25])
    state = first.state
    # The state handed out is a copy: changing it changes neither filter.
    resumed = sfilter.Filter.from_state(inputs.b, inputs.a, state)
    state.input_history[:] = 99
    tail = resumed.process(inputs.x[25:])
    assert_same_bits(np.concatenate([head, tail]), whole.y)
    assert_same_bits(first.process(inputs.x[25:]), tail)


def test_reset_starts_again_from_rest(rng):
    inputs = random_inputs(rng, channels=2)
    f = sfilter.Filter(inputs.b, inputs.a, channels=2)
    first = f.process(inputs.x)
    f.reset()
    assert_same_bits(f.process(inputs.x), first)


BAD_BLOCKS = {
    "1-d block for two channels": (2, np.zeros(5, np.float32)),
    "three channels for two": (2, np.zeros((5, 3), np.float32)),
    "3-d block": (1, np.zeros((5, 1, 1), np.float32)),
}


@pytest.mark.parametrize("channels, block", BAD_BLOCKS.values(), ids=BAD_BLOCKS.keys())
def test_blocks_of_the_wrong_shape_are_refused(channels, block):
    f = sfilter.Filter([1.0], [1.0], channels=channels)
    with pytest.raises(ValueError):
        f.process(block)


def test_a_state_that_does_not_fit_is_refused_when_resuming(rng):
    # A state from a filter with a shorter b: caught at from_state, not at the first block.
    short = sfilter.Filter([1.0, 0.5], [1.0], channels=2).state
    with pytest.raises(sfilter.CallRefused, match="input history"):
        sfilter.Filter.from_state([1.0, 0.5, 0.25], [1.0], short)


def test_coefficients_are_judged_at_construction():
    with pytest.raises(sfilter.CallRefused) as refused:
        sfilter.Filter([], [1.0])
    assert refused.value.identifier == "sfilter:emptyCoefficients"
