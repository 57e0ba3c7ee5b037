"""Zero-phase filtering: filtfilt and sosfiltfilt against SciPy's (close) and
against their documented sequence of binary32 steps, written out here a
second time with sfilter.lfilter and explicit states (bit for bit)."""

import numpy as np
import pytest
import scipy.signal as ss

import sfilter
from support import assert_same_bits

EPS32 = 2.0**-24
BUTTER = ss.butter(4, 0.2)
CHEBY = ss.cheby1(3, 1, 0.3)
SOS = ss.butter(6, 0.1, output="sos")


def single(value):
    value = np.asarray(value)
    return value.astype(np.complex64 if value.dtype.kind == "c" else np.float32)


# The documented sequence, a second time, one step per line.

def left_sum(values):
    total = 0j if values.dtype.kind == "c" else 0.0
    for value in values.tolist():
        total = total + value
    return total


def levels(sections):
    """g_0 ... g_S: the products of sum(b)/sum(a) in float64, each rounded once."""
    complex_ = any(np.iscomplexobj(b) or np.iscomplexobj(a) for b, a in sections)
    p, out = 1.0, [np.float32(1.0)]
    for b, a in sections:
        top, bottom = left_sum(b), left_sum(a)
        if complex_:
            top, bottom = complex(top), complex(bottom)
            d = bottom.real * bottom.real + bottom.imag * bottom.imag
            g = complex((top.real * bottom.real + top.imag * bottom.imag) / d,
                        (top.imag * bottom.real - top.real * bottom.imag) / d)
            p = complex(p)
            p = complex(p.real * g.real - p.imag * g.imag, p.real * g.imag + p.imag * g.real)
            out.append(np.complex64(p))
        else:
            p = p * (top / bottom)
            out.append(np.float32(p))
    return out


def pack(real, imag):
    out = np.empty(np.shape(real), np.complex64)
    out.real, out.imag = real, imag
    return out


def times(v, g):
    """One binary32 product, complex ones part by part."""
    if np.iscomplexobj(v) and np.iscomplexobj(g):
        gr, gi = np.float32(g.real), np.float32(g.imag)
        return pack(v.real * gr - v.imag * gi, v.real * gi + v.imag * gr)
    if np.iscomplexobj(v):
        return pack(v.real * g, v.imag * g)
    if np.iscomplexobj(g):
        return pack(v * np.float32(g.real), v * np.float32(g.imag))
    return v * g


def edge_state(sections, v):
    g = levels(sections)
    complex_ = np.iscomplexobj(v) or np.iscomplexobj(g[-1])
    dtype = np.complex64 if complex_ else np.float32
    states = []
    for j, (b, a) in enumerate(sections):
        inputs = v if j == 0 else times(v, g[j])
        states.append(sfilter.SectionState(b, a, np.tile(np.asarray(inputs, dtype), (b.size, 1)),
                                           np.tile(np.asarray(times(v, g[j + 1]), dtype),
                                                   (a.size - 1, 1))))
    return sfilter.State(tuple(states), complex_signal=np.iscomplexobj(v))


def written_out(sections, x, padtype, n):
    """The sequence on x (samples x channels, binary32), one lfilter per section and pass."""
    if padtype == "odd":
        two_first, two_last = x[0] + x[0], x[-1] + x[-1]
        left = np.stack([two_first - x[k] for k in range(n, 0, -1)]) if n else x[:0]
        right = np.stack([two_last - x[-2 - k] for k in range(n)]) if n else x[:0]
    elif padtype == "even":
        left, right = x[n:0:-1], x[-2:-(n + 2):-1]
    elif padtype == "constant":
        left, right = np.repeat(x[:1], n, 0), np.repeat(x[-1:], n, 0)
    else:
        left, right, n = x[:0], x[:0], 0
    e = np.concatenate([left, x, right])

    def passes(signal):
        state = edge_state(sections, signal[0])
        for section, (b, a) in zip(state.sections, sections):
            signal = sfilter.lfilter(b, a, signal, axis=0, state=sfilter.State((section,)))
        return signal

    y = passes(e)
    z = passes(y[::-1])
    return z[::-1][n:n + x.shape[0]]


def sections_of(b=None, a=None, sos=None):
    if sos is not None:
        sos = single(sos)
        return [(row[:3].copy(), row[3:].copy()) for row in sos]
    return [(single(b), single(a))]


# Against SciPy: float64 signals, the rounded coefficients on both sides.

def tolerance(b, a, x, passes=2):
    """Rounding of binary32 arithmetic, bounded: each of nb + na operations
    per sample rounds by at most half an ulp of a partial sum no larger than
    max|x| * sum|h| (h the impulse response), fed back through 1/A (its
    impulse response's sum of magnitudes); two passes, the second on an
    input of at most max|x| * sum|h|."""
    impulse = np.zeros(4000)
    impulse[0] = 1
    gain = np.abs(ss.lfilter(b, a, impulse)).sum()
    feedback = np.abs(ss.lfilter([1.0], a, impulse)).sum()
    per_pass = EPS32 * (len(b) + len(a)) * feedback * gain
    return np.abs(x).max() * per_pass * passes * gain


@pytest.mark.parametrize("padtype, padlen", [("odd", None), ("even", None), ("constant", None),
                                             (None, None), ("odd", 0), ("even", 40)])
@pytest.mark.parametrize("filter_", ["butter", "cheby"])
def test_filtfilt_is_close_to_scipy_on_the_rounded_coefficients(rng, padtype, padlen, filter_):
    b, a = (single(c).astype(np.float64) for c in (BUTTER if filter_ == "butter" else CHEBY))
    x = rng.standard_normal((3, 300))
    y = sfilter.filtfilt(b, a, x, padtype=padtype, padlen=padlen)
    reference = ss.filtfilt(b, a, single(x).astype(np.float64), padtype=padtype, padlen=padlen)
    assert y.dtype == np.float32 and y.shape == x.shape
    np.testing.assert_allclose(y, reference, rtol=0, atol=tolerance(b, a, x))


@pytest.mark.parametrize("padtype", ["odd", "even", "constant", None])
def test_sosfiltfilt_is_close_to_scipy_on_the_rounded_coefficients(rng, padtype):
    sos = single(SOS).astype(np.float64)
    x = rng.standard_normal((200, 2))
    y = sfilter.sosfiltfilt(sos, x, axis=0, padtype=padtype)
    reference = ss.sosfiltfilt(sos, single(x).astype(np.float64), axis=0, padtype=padtype)
    b, a = ss.sos2tf(sos)
    np.testing.assert_allclose(y, reference, rtol=0, atol=tolerance(b, a, x))


def test_complex_signals_and_coefficients_are_close_to_scipy(rng):
    x = rng.standard_normal((2, 150)) + 1j * rng.standard_normal((2, 150))
    b, a = (single(c).astype(np.float64) for c in BUTTER)
    y = sfilter.filtfilt(b, a, x)
    assert y.dtype == np.complex64
    atol = tolerance(b, a, np.abs(x)) * 2
    np.testing.assert_allclose(y, ss.filtfilt(b, a, single(x).astype(np.complex128)), rtol=0,
                               atol=atol)
    rotation = np.exp(0.3j)  # complex coefficients: the same filter, frequencies shifted
    bc = single(b * rotation ** np.arange(b.size)).astype(np.complex128)
    ac = single(a * rotation ** np.arange(a.size)).astype(np.complex128)
    y = sfilter.filtfilt(bc, ac, x)
    np.testing.assert_allclose(y, ss.filtfilt(bc, ac, single(x).astype(np.complex128)), rtol=0,
                               atol=atol)


# Bit for bit against the sequence written out above.

CASES = {
    "odd": dict(padtype="odd", padlen=None),
    "even, padlen 7": dict(padtype="even", padlen=7),
    "constant": dict(padtype="constant", padlen=None),
    "none": dict(padtype=None, padlen=None),
    "padlen 0": dict(padtype="odd", padlen=0),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
@pytest.mark.parametrize("kind", ["real", "complex signal", "complex coefficients"])
def test_filtfilt_is_the_written_out_sequence(rng, case, kind):
    b, a = single(CHEBY[0]), single(CHEBY[1])
    x = single(rng.standard_normal((80, 3)))
    if kind == "complex signal":
        x = single(x + 1j * single(rng.standard_normal((80, 3))))
    if kind == "complex coefficients":
        b = single(b * np.exp(0.5j * np.arange(b.size)))
        a = single(a * np.exp(0.5j * np.arange(a.size)))
    n = 3 * max(b.size, a.size) if case["padlen"] is None else case["padlen"]
    expected = written_out(sections_of(b, a), x, case["padtype"], n)
    assert_same_bits(sfilter.filtfilt(b, a, x, axis=0, **case), expected)
    # The time axis last (SciPy's default) is the same filter.
    assert_same_bits(sfilter.filtfilt(b, a, x.T, **case), expected.T)


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_sosfiltfilt_is_the_written_out_sequence(rng, case):
    # A first-order last section (b2 = a2 = 0) lowers the default padlen by 3.
    sos = single(np.vstack([SOS[:2], [[0.5, 0.5, 0.0, 1.0, -0.25, 0.0]]]))
    x = single(rng.standard_normal((60, 2)))
    n = 3 * (2 * 3 + 1 - 1) if case["padlen"] is None else case["padlen"]
    expected = written_out(sections_of(sos=sos), x, case["padtype"], n)
    assert_same_bits(sfilter.sosfiltfilt(sos, x, axis=0, **case), expected)
    if case == CASES["odd"]:
        with pytest.raises(ValueError, match="greater than padlen, which is 18"):
            sfilter.sosfiltfilt(sos, x[:18], axis=0)


def test_the_result_does_not_depend_on_workers(rng):
    sos = single(SOS)
    x = single(rng.standard_normal((9, 20000)))
    one = sfilter.sosfiltfilt(sos, x, workers=1)
    assert_same_bits(one, written_out(sections_of(sos=sos), np.ascontiguousarray(x.T), "odd", 21).T)
    for workers in (3, -1, None):
        assert_same_bits(sfilter.sosfiltfilt(sos, x, workers=workers), one)


def test_where_the_arithmetic_is_exact_a_constant_stays_exactly_constant():
    # Steady output 3 * 0.75 / 0.75 = 3: a wrong starting state (rest, or the
    # edge value in the wrong history) would leave a transient.
    b, a = [0.5, 0.25], [1.0, -0.25]
    x = np.full(40, 3.0, np.float32)
    for padtype in ("odd", "even", "constant", None):
        assert_same_bits(sfilter.filtfilt(b, a, x, padtype=padtype), x)


def test_edge_cases_of_length_and_values(rng):
    b, a = single(BUTTER[0]), single(BUTTER[1])
    # One sample: only without padding.
    one = np.float32([2.0])
    assert_same_bits(sfilter.filtfilt(b, a, one, padtype=None),
                     written_out(sections_of(b, a), one.reshape(1, 1), None, 0).reshape(1))
    # A signal no longer than padlen is SciPy's error.
    with pytest.raises(ValueError, match="must be greater than padlen, which is 15"):
        sfilter.filtfilt(b, a, np.ones(15, np.float32))
    with pytest.raises(ValueError, match="greater than padlen, which is 4"):
        sfilter.filtfilt(b, a, np.ones(4, np.float32), padlen=4)
    assert sfilter.filtfilt(b, a, np.ones(16, np.float32)).shape == (16,)
    # A NaN at the edge starts both passes from NaN states: every output NaN, as SciPy's.
    x = single(rng.standard_normal(50))
    x[0] = np.nan
    y = sfilter.filtfilt(b, a, x)
    assert np.isnan(y).all()
    assert_same_bits(y, written_out(sections_of(b, a), x.reshape(-1, 1), "odd", 15).reshape(-1))
    # An infinite edge: 2 * inf - inf is NaN in the padding, in both implementations.
    x[0] = np.inf
    assert_same_bits(sfilter.filtfilt(b, a, x),
                     written_out(sections_of(b, a), x.reshape(-1, 1), "odd", 15).reshape(-1))


def test_dtype_rules_are_lfilters(rng):
    b, a = BUTTER
    x = rng.standard_normal(100)
    assert_same_bits(sfilter.filtfilt(b, a, x), sfilter.filtfilt(single(b), single(a), single(x)))
    with pytest.raises(TypeError, match="x has dtype float64"):
        sfilter.filtfilt(single(b), single(a), x, strict=True)
    with pytest.raises(TypeError, match="sos has dtype float64"):
        sfilter.sosfiltfilt(SOS, single(x), strict=True)
    original = x.copy()
    sfilter.filtfilt(b, a, x)
    assert_same_bits(single(x), single(original))


@pytest.mark.parametrize("call, error, message", [
    (lambda: sfilter.filtfilt([1.0], [1.0], np.ones(9), padtype="mirror"), ValueError,
     "padtype is 'mirror'; it must be 'odd', 'even', 'constant' or None"),
    (lambda: sfilter.filtfilt([1.0], [1.0], np.ones(9), padlen=-1), ValueError,
     "padlen is -1; it must be 0 or more"),
    (lambda: sfilter.filtfilt([1.0], [1.0], np.ones(9), padlen=2.0), TypeError,
     "padlen is 2.0, a float"),
    (lambda: sfilter.filtfilt([1.0], [1.0], np.float32(1.0)), ValueError, "at least 1-D"),
    (lambda: sfilter.filtfilt([1.0], [1.0, -1.0], np.ones(9)), ValueError,
     "sum\\(a\\) is 0, a pole at z = 1"),
    (lambda: sfilter.sosfiltfilt([[1, 0, 0, 1, 0, 0], [1, 0, 0, 1, -2, 1]], np.ones(20)), ValueError,
     "section 1: sum\\(a\\) is 0"),
])
def test_refusals(call, error, message):
    with pytest.raises(error, match=message):
        call()
