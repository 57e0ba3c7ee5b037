"""sfilter.lfilter: the scipy.signal.lfilter convention over the plug-in."""

import numpy as np
import pytest
import scipy.signal

import sfilter
from support import assert_same_bits, random_inputs


@pytest.mark.parametrize("axis", [0, 1, 2, -1, -3])
def test_each_slice_along_the_axis_is_one_channel(rng, axis):
    inputs = random_inputs(rng, nb=4, na=3)
    x = rng.standard_normal((9, 5, 4)).astype(np.float32)
    y = sfilter.lfilter(inputs.b, inputs.a, x, axis=axis)
    assert y.shape == x.shape and y.dtype == np.float32
    moved_x, moved_y = np.moveaxis(x, axis, -1), np.moveaxis(y, axis, -1)
    for index in np.ndindex(moved_x.shape[:-1]):
        alone = sfilter.call(inputs.b, inputs.a, moved_x[index], np.zeros(4, np.float32),
                             np.zeros(2, np.float32), 0, 0)
        assert_same_bits(moved_y[index], alone.y)


def test_the_state_returned_lets_a_filter_go_on(rng):
    inputs = random_inputs(rng, channels=3, samples=50, b=True)
    signal = inputs.x.T  # channels x samples, filtered along the last axis
    whole = sfilter.lfilter(inputs.b, inputs.a, signal)
    head, state = sfilter.lfilter(inputs.b, inputs.a, signal[:, :20], return_state=True)
    tail = sfilter.Filter.from_state(state).process(signal[:, 20:])
    assert_same_bits(np.concatenate([head, tail], axis=1), whole)


def test_a_scalar_signal_is_refused():
    with pytest.raises(ValueError):
        sfilter.lfilter([1.0], [1.0], np.float32(1.0))


FILTERS = {
    "4th-order Butterworth low-pass": scipy.signal.butter(4, 0.2),
    "6th-order Chebyshev, poles near the unit circle": scipy.signal.cheby1(6, 1, 0.1),
    "a[0] = 1.5": ([0.5, 0.3, -0.2], [1.5, -1.2, 0.5]),
    "complex coefficients": ([0.5 + 0.2j, 0.3], [1.5, -1.0 + 0.3j, 0.4]),
}


@pytest.mark.parametrize("b, a", FILTERS.values(), ids=FILTERS.keys())
def test_agrees_with_scipy_within_the_rounding_of_binary32(rng, b, a):
    """Cross-check against scipy.signal.lfilter, a different algorithm in float64.

    Both filter the same float32 coefficients and samples, so they differ by
    our binary32 rounding alone (SciPy's float64 rounding is 2**-29 times
    smaller). Each output's sum of nb + na terms, and its scaling by the
    rounded reciprocal of a[0], commits an error of at most
    (nb + na + 1) * c * u times T, the largest sum of the terms' magnitudes
    divided by |a[0]|, with u = 2**-24 and c = 1 for real arithmetic, 4 for
    complex (a complex product rounds several times). The recursion feeds
    every such error back through 1/A(z), which amplifies it by at most
    the l1 norm of that filter's impulse response h. So

        |y - y_scipy| <= sum|h| * (nb + na + 1) * c * u * max T,

    a bound, not a fit: a wrong coefficient, a term out of place or a
    mangled channel exceeds it by orders of magnitude.
    """
    complex_ = np.iscomplexobj(b) or np.iscomplexobj(a)
    b = np.asarray(b).astype(np.complex64 if complex_ else np.float32)
    a = np.asarray(a).astype(np.complex64 if complex_ else np.float32)
    x = rng.standard_normal(20000).astype(np.float32)

    y = sfilter.lfilter(b, a, x)
    B, A = b.astype(np.complex128), a.astype(np.complex128)
    expected = scipy.signal.lfilter(B, A, x.astype(np.float64))

    h = scipy.signal.lfilter([1.0], A / A[0], np.r_[1.0, np.zeros(x.size)])
    terms = (np.convolve(np.abs(B), np.abs(x))[: x.size]
             + np.convolve(np.r_[0.0, np.abs(A[1:])], np.abs(expected))[: x.size]) / abs(A[0])
    bound = np.abs(h).sum() * (b.size + a.size + 1) * (4 if complex_ else 1) * 2.0**-24 * terms.max()
    assert np.max(np.abs(y - expected)) <= bound


# A short 1-d signal from rest goes to the plug-in in one native step; the
# table holds what it takes and what it must leave to the long way, whose
# result (checked against one plug-in call) must come out either way.
SHORT_CASES = {
    "float32": dict(),
    "complex signal": dict(x="complex64"),
    "complex coefficients": dict(b="complex64"),
    "coefficient lists": dict(lists=True),
    "float64 signal": dict(x="float64"),
    "one coefficient each": dict(nb=1, na=1),
    "axis 0": dict(axis=0),
    "long signal": dict(samples=9000),
    "strided signal": dict(stride=2),
    "2-d signal": dict(two_d=True),
}


@pytest.mark.parametrize("case", SHORT_CASES.values(), ids=SHORT_CASES.keys())
def test_short_signals_give_the_call_bits_on_every_path(rng, case):
    nb, na = case.get("nb", 3), case.get("na", 3)
    b = rng.standard_normal(nb).astype(case.get("b", "float32"))
    if b.dtype.kind == "c":
        b = (b + 0.5j * rng.standard_normal(nb)).astype(np.complex64)
    a = np.concatenate([[1.5], 0.2 * rng.standard_normal(na - 1)]).astype(np.float32)
    samples = case.get("samples", 64)
    x = rng.standard_normal(samples * case.get("stride", 1))
    if case.get("x") == "complex64":
        x = x + 1j * rng.standard_normal(x.size)
    x = x.astype(case.get("x", "float32"))[::case.get("stride", 1)]
    if case.get("two_d"):
        x = x.reshape(1, -1)
    coefficients = (b.tolist(), a.tolist()) if case.get("lists") else (b, a)
    y = sfilter.lfilter(*coefficients, x, axis=case.get("axis", -1))
    single = np.asarray(x, np.complex64 if x.dtype.kind == "c" else np.float32).reshape(-1)
    alone = sfilter.call(b, a, single, np.zeros(nb, np.float32), np.zeros(na - 1, np.float32), 0, 0)
    assert y.shape == x.shape
    assert_same_bits(y.reshape(-1), alone.y)


def test_empty_coefficients_are_refused_on_the_short_path_too():
    x = np.ones(8, np.float32)
    for b, a, name in [(np.zeros(0, np.float32), np.ones(1, np.float32), "b"),
                       (np.ones(1, np.float32), np.zeros(0, np.float32), "a")]:
        with pytest.raises(ValueError, match=f"^{name} is empty"):
            sfilter.lfilter(b, a, x)


def test_nothing_the_short_path_returns_shares_memory_with_its_inputs(rng):
    b, a = np.array([0.5, 0.25], np.float32), np.array([1.0, -0.5], np.float32)
    x = rng.standard_normal(100).astype(np.float32)
    first, second = sfilter.lfilter(b, a, x), sfilter.lfilter(b, a, x)
    assert not np.shares_memory(first, x) and not np.shares_memory(first, second)
    first[:] = 0  # writable, and its own
    assert_same_bits(second, sfilter.lfilter(b, a, x))


def _same_state(mine, theirs):
    assert (mine.frames, mine.complex_signal, len(mine.sections)) == \
        (theirs.frames, theirs.complex_signal, len(theirs.sections))
    for one, other in zip(mine.sections, theirs.sections):
        for name in ("b", "a", "input_history", "output_history"):
            assert_same_bits(getattr(one, name), getattr(other, name))
        assert (one.input_position, one.output_position) == \
            (other.input_position, other.output_position)


def test_a_one_channel_stream_of_states_goes_on_as_one_call(rng):
    # float32 arrays of one channel: the native module's call from a state.
    b = rng.standard_normal(5).astype(np.float32)
    a = np.array([1.5, -0.4, 0.2, 0.1, -0.05], np.float32)
    x = rng.standard_normal(300).astype(np.float32)
    whole, whole_state = sfilter.lfilter(b, a, x.astype(np.float64), return_state=True)
    y, state = sfilter.lfilter(b, a, x[:7], return_state=True)
    parts = [y]
    for part in np.split(x[7:], [1, 1, 60, 200]):  # an empty block among them
        given, kept = state, state.copy()
        y, state = sfilter.lfilter(b, a, part, state=given, return_state=True)
        _same_state(given, kept)  # the state given stays as it was
        parts.append(y)
    assert_same_bits(np.concatenate(parts), whole)
    _same_state(state, whole_state)
    assert type(state) is sfilter.State and type(state.sections[0]) is sfilter.SectionState


REFUSED_STATES = {
    "b one bit off": (lambda b, a: (np.nextafter(b, np.float32(2)), a), "other coefficients"),
    "another a": (lambda b, a: (b, a[:-1]), "other coefficients"),
    "two channels": (lambda b, a: (b, a), "channels"),
}


@pytest.mark.parametrize("change, message", REFUSED_STATES.values(), ids=REFUSED_STATES.keys())
def test_a_state_that_does_not_fit_is_refused_however_plain_the_arrays(rng, change, message):
    b = rng.standard_normal(3).astype(np.float32)
    a = np.array([1.0, -0.5, 0.25], np.float32)
    channels = 2 if message == "channels" else 1
    state = sfilter.State.at_rest(b, a, channels)
    with pytest.raises(ValueError, match=message):
        sfilter.lfilter(*change(b, a), np.ones(8, np.float32), state=state, return_state=True)


def test_an_unstable_filter_warns_when_it_goes_on_from_a_state():
    b, a = np.ones(1, np.float32), np.array([1.0, -2.0], np.float32)
    with pytest.warns(sfilter.StabilityWarning):
        _, state = sfilter.lfilter(b, a, np.ones(4, np.float32), return_state=True)
    with pytest.warns(sfilter.StabilityWarning):
        sfilter.lfilter(b, a, np.ones(4, np.float32), state=state, return_state=True)
