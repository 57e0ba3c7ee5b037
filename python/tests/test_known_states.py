"""Starting from a known state: state=, state_from_past, steady_state, and the
refusals that keep SciPy's arguments from being misread."""

import numpy as np
import pytest

import sfilter
from support import assert_same_bits, random_inputs


@pytest.mark.parametrize("past", [30, 12, 2, 0], ids=["long past", "a multiple of nb and na-1", "short past", "no past"])
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_state_from_past_continues_the_filter_that_ran_over_the_past(rng, past, complex_):
    inputs = random_inputs(rng, nb=4, na=4, samples=60, channels=2, x=complex_, b=complex_)
    x = inputs.x.T  # channels x samples
    whole = sfilter.lfilter(inputs.b, inputs.a, x)
    y_past = whole[:, :past]
    state = sfilter.state_from_past(inputs.b, inputs.a, x[:, :past], y_past)
    assert_same_bits(sfilter.lfilter(inputs.b, inputs.a, x[:, past:], state=state), whole[:, past:])
    assert state.frames == past and state.input_position == 0 and state.output_position == 0
    # The histories are the last nb inputs and na-1 outputs, oldest first: after a
    # multiple of nb and of na-1 samples, the filter's own histories exactly.
    if past == 12:
        _, own = sfilter.lfilter(inputs.b, inputs.a, x[:, :past], return_state=True)
        assert_same_bits(state.input_history, own.input_history.astype(state.input_history.dtype))
        assert_same_bits(state.output_history, own.output_history)


def test_state_from_past_takes_the_axis_of_lfilter(rng):
    inputs = random_inputs(rng, nb=3, na=3)
    x = rng.standard_normal((20, 2, 3)).astype(np.float32)
    y = sfilter.lfilter(inputs.b, inputs.a, x, axis=0)
    state = sfilter.state_from_past(inputs.b, inputs.a, x[:8], y[:8], axis=0)
    assert_same_bits(sfilter.lfilter(inputs.b, inputs.a, x[8:], axis=0, state=state), y[8:])
    with pytest.raises(ValueError, match="channels"):
        sfilter.state_from_past(inputs.b, inputs.a, x[:8], y[:8, :1], axis=0)


def test_steady_state_is_the_exact_steady_state_rounded_once():
    b, a = np.float32([0.2, 0.4, 0.2]), np.float32([1.25, -0.3, 0.1])
    state = sfilter.steady_state(b, a, value=2.0, channels=3)
    level = np.float32(2.0 * b.astype(np.float64).sum() / a.astype(np.float64).sum())
    assert_same_bits(state.input_history, np.full((3, 3), 2.0, np.float32))
    assert_same_bits(state.output_history, np.full((2, 3), level, np.float32))
    # Where the arithmetic is exact, the binary32 filter stays there exactly:
    # 0.5 + 0.25 + 0.25 * 1 = 1.
    steady = sfilter.steady_state([0.5, 0.25], [1.0, -0.25])
    assert_same_bits(sfilter.lfilter([0.5, 0.25], [1.0, -0.25], np.ones(50, np.float32), state=steady),
                     np.ones(50, np.float32))


def test_steady_state_of_a_cascade_feeds_each_section_the_previous_level():
    sos = np.float32([[0.5, 0.5, 0.0, 1.0, -0.5, 0.0], [1.0, 0.0, 0.0, 2.0, 0.0, 0.0]])
    state = sfilter.steady_state(sos=sos, value=3.0)
    # Section 0: 3 * 1 / 0.5 = 6; section 1: 6 * 1 / 2 = 3.
    assert_same_bits(state.sections[0].output_history, np.float32([[6.0], [6.0]]))
    assert_same_bits(state.sections[1].input_history, np.float32([[6.0], [6.0], [6.0]]))
    assert_same_bits(state.sections[1].output_history, np.float32([[3.0], [3.0]]))
    assert_same_bits(sfilter.sosfilt(sos, np.full(20, 3.0, np.float32), state=state),
                     np.full(20, 3.0, np.float32))
    with pytest.raises(ValueError, match="no steady state"):
        sfilter.steady_state([1.0], [1.0, -1.0])


def test_state_goes_into_lfilter_sosfilt_and_filter_alike(rng):
    inputs = random_inputs(rng, nb=3, na=3, samples=40, channels=2)
    x = inputs.x.T
    sos = np.concatenate([inputs.b, inputs.a])[None, :]
    start = sfilter.state_from_past(inputs.b, inputs.a, rng.standard_normal((2, 5)), rng.standard_normal((2, 5)))
    y = sfilter.lfilter(inputs.b, inputs.a, x, state=start)
    assert_same_bits(sfilter.sosfilt(sos, x, state=start), y)
    assert_same_bits(sfilter.Filter(inputs.b, inputs.a, state=start).process(x), y)
    f = sfilter.Filter(state=start)
    f.process(x)
    f.reset()  # back to the state it started from
    assert_same_bits(f.process(x), y)


def test_a_state_for_other_coefficients_or_channels_is_refused(rng):
    state = sfilter.State.at_rest([0.5, 0.5], [1.0, 0.25], 2)
    x = np.zeros((2, 5), np.float32)
    with pytest.raises(ValueError, match="other coefficients: its b is float32"):
        sfilter.lfilter([0.5, 0.25], [1.0, 0.25], x, state=state)
    # The same values, complex: another filter (the complex arithmetic differs for inf and NaN).
    with pytest.raises(ValueError, match="its b is float32 .*, this filter's is complex64"):
        sfilter.lfilter(np.complex64([0.5, 0.5]), [1.0, 0.25], x, state=state)
    with pytest.raises(ValueError, match="2 channels; x has 3"):
        sfilter.lfilter([0.5, 0.5], [1.0, 0.25], np.zeros((3, 5)), state=state)
    with pytest.raises(ValueError, match="1 section"):
        sfilter.sosfilt([[1, 0, 0, 1, 0, 0]] * 2, x, state=state)
    with pytest.raises(TypeError, match="sfilter.State"):
        sfilter.lfilter([1.0], [1.0], x, state=np.zeros(1))


@pytest.mark.parametrize("call", [
    lambda: sfilter.lfilter([1.0], [1.0], np.ones(3), -1, np.zeros(1)),
    lambda: sfilter.lfilter([1.0], [1.0], np.ones(3), zi=np.zeros(1)),
    lambda: sfilter.lfilter([1.0], [1.0], np.ones(3), zi=None),
    lambda: sfilter.sosfilt(np.ones((1, 6)), np.ones(3), -1, np.zeros((1, 2))),
    lambda: sfilter.sosfilt(np.ones((1, 6)), np.ones(3), zi=np.zeros((1, 2))),
], ids=["lfilter, zi by position", "lfilter, zi=", "lfilter, zi=None", "sosfilt, zi by position", "sosfilt, zi="])
def test_scipys_zi_is_refused_and_points_to_state_from_past(call):
    with pytest.raises(TypeError, match="another filter structure.*state_from_past"):
        call()


def test_return_state_is_keyword_only():
    with pytest.raises(TypeError):
        sfilter.lfilter([1.0], [1.0], np.ones(3), -1, True)


POSITIONS = {
    "2**32": (dict(input_position=2**32), "input_position is 4294967296"),
    "2**32 + 1, which would wrap to 1": (dict(input_position=2**32 + 1), "input_position is 4294967297"),
    "past the history": (dict(input_position=3), "input_position is 3"),
    "negative": (dict(output_position=-1), "output_position is -1"),
    "fractional": (dict(input_position=1.5), "input_position is 1.5, a float; it must be a whole number"),
    "a whole float": (dict(input_position=1.0), "input_position is 1.0, a float"),
    "a NumPy float": (dict(output_position=np.float32(0)), "output_position is 0.0, a float32"),
    "a bool": (dict(input_position=True), "input_position is True, a bool"),
    "a NumPy bool": (dict(input_position=np.True_), "input_position is True, a bool"),
    "text": (dict(input_position="1"), "input_position is '1', a str"),
}


@pytest.mark.parametrize("change, message", POSITIONS.values(), ids=POSITIONS.keys())
def test_positions_outside_the_histories_are_refused_not_wrapped(change, message):
    rest = sfilter.State.at_rest([1.0, 0.5, 0.25], [1.0, 0.5], 1).sections[0]
    fields = dict(b=rest.b, a=rest.a, input_history=rest.input_history,
                  output_history=rest.output_history, input_position=0, output_position=0)
    fields.update(change)
    with pytest.raises((ValueError, TypeError), match=message):
        sfilter.Filter.from_state(sfilter.State((sfilter.SectionState(**fields),)))


@pytest.mark.parametrize("position", [2, np.int64(2), np.uint8(2), np.array(2, np.int32)],
                         ids=["int", "int64", "uint8", "0-d int32 array"])
def test_positions_are_taken_as_any_integer_and_kept_as_int(position):
    rest = sfilter.State.at_rest([1.0, 0.5, 0.25], [1.0, 0.5], 1).sections[0]
    section = sfilter.SectionState(rest.b, rest.a, rest.input_history, rest.output_history, position, 0)
    assert type(section.input_position) is int and section.input_position == 2
    with pytest.raises(TypeError, match="frames is 2.0, a float"):
        sfilter.State((section,), frames=2.0)
