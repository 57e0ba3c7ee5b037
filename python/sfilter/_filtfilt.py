"""Zero-phase filtering: forward, then backward, every step in binary32.

:func:`filtfilt` and :func:`sosfiltfilt` take the arguments of
``scipy.signal.filtfilt`` (method 'pad') and ``scipy.signal.sosfiltfilt``,
and compute by this sequence, which any binary32 filter reproduces bit for
bit. x, b, a and sos are first converted by the dtype rules of
:func:`sfilter.lfilter` (float64 rounded to the nearest float32, complex128
to complex64; ``strict=True`` refuses values rounding would change). Each
1-d slice of x along ``axis`` is one channel, x[0] ... x[N-1]; n is padlen.

1. The padded signal e, n + N + n samples: n samples, x, n samples.

   * 'odd': e = (x[0] + x[0]) - x[n], ..., (x[0] + x[0]) - x[1], x,
     (x[N-1] + x[N-1]) - x[N-2], ..., (x[N-1] + x[N-1]) - x[N-1-n]:
     two binary32 operations each, in that order, a complex value part by
     part. x[0] + x[0] is 2 * x[0] exactly (infinite when that overflows).
   * 'even': x[n], ..., x[1], x, x[N-2], ..., x[N-1-n], copied.
   * 'constant': n copies of x[0], x, n copies of x[N-1].
   * None: no padding, n = 0.

2. The unit steady-state levels, once per call, in float64 from the
   binary32 coefficients. For section j of the cascade (the only section of
   (b, a)): B_j = b[0] + b[1] + ... and A_j = a[0] + a[1] + ..., summed
   from the left, G_j = B_j / A_j; P_0 = 1 and P_(j+1) = P_j * G_j. Each is
   rounded once to binary32 (nearest, ties to even): g_j = float32(P_j).
   With complex coefficients the sums go part by part, and, each one float64
   operation in the order written, with d = A.re * A.re + A.im * A.im:
   G.re = (B.re * A.re + B.im * A.im) / d, G.im = (B.im * A.re - B.re * A.im) / d;
   the product P * G is (P.re * G.re - P.im * G.im, P.re * G.im + P.im * G.re).
   ValueError when an A_j is 0 (a pole at z = 1: no steady state).

3. The state for an edge value v (one per channel): section 0's input
   history holds v in each of its nb rows; section j's input history (j > 0)
   v * g_j, and its output history v * g_(j+1) in each of its na - 1 rows.
   Each product is one binary32 operation; a complex one by a real one is
   each part times the real one; two complex ones are
   (v.re * g.re - v.im * g.im, v.re * g.im + v.im * g.re), each operation
   one binary32 rounding in that order. Positions 0. This is the filter
   that has seen the input v forever, in exact arithmetic, rounded: what
   ``scipy.signal.lfilter_zi`` scaled by v describes for its own structure.

4. The forward pass: y = sfilter.lfilter(b, a, e, state=S(e[0])) (for sos,
   sfilter.sosfilt), along the time axis, with the ``workers`` given.

5. The backward pass: r = y reversed; z = the same filter over r, from
   state=S(r[0]) (r[0] is y's last sample).

6. The result: z reversed, then its samples n to n + N - 1.

padlen, by default, is SciPy's: 3 * max(len(a), len(b)) for filtfilt;
3 * (2 * sections + 1 - min(number of b2 == 0, number of a2 == 0)) for
sosfiltfilt, counted on the binary32 coefficients. x must have more than
padlen samples along ``axis`` (more than 0 with padtype None).
"""

from __future__ import annotations

import math
import operator

import numpy as np

from ._dtypes import COMPLEX64, FLOAT32, as_single
from ._lfilter import lfilter, sosfilt
from ._sections import sections_of
from ._state import SectionState, State

_PADTYPES = ("odd", "even", "constant", None)


def _sum(values: np.ndarray) -> float | complex:
    """b[0] + b[1] + ... in float64, from the left; complex part by part."""
    if values.dtype == COMPLEX64:
        real, imag = 0.0, 0.0
        for value in values.tolist():
            real, imag = real + value.real, imag + value.imag
        return complex(real, imag)
    total = 0.0
    for value in values.tolist():
        total = total + value
    return total


def _quotient(top, bottom):
    if isinstance(top, complex) or isinstance(bottom, complex):
        top, bottom = complex(top), complex(bottom)
        d = bottom.real * bottom.real + bottom.imag * bottom.imag
        return complex((top.real * bottom.real + top.imag * bottom.imag) / d,
                       (top.imag * bottom.real - top.real * bottom.imag) / d)
    return top / bottom


def _product(p, g):
    if isinstance(p, complex) or isinstance(g, complex):
        p, g = complex(p), complex(g)
        return complex(p.real * g.real - p.imag * g.imag, p.real * g.imag + p.imag * g.real)
    return p * g


def unit_levels(coefficients) -> list:
    """g_0 ... g_S of step 2: binary32 scalars (np.float32 or np.complex64)."""
    complex_ = any(b.dtype == COMPLEX64 or a.dtype == COMPLEX64 for b, a in coefficients)
    level = 1.0
    levels = [level]
    for k, (b, a) in enumerate(coefficients):
        bottom = _sum(a)
        if bottom == 0:
            where = f"section {k}: " if len(coefficients) > 1 else ""
            raise ValueError(f"{where}sum(a) is 0, a pole at z = 1: the filter has no steady state "
                             "to start the forward and backward passes from")
        level = _product(level, _quotient(_sum(b), bottom))
        levels.append(level)
    single = COMPLEX64 if complex_ else FLOAT32
    with np.errstate(over="ignore"):
        return [np.asarray(level, single if k else FLOAT32)[()] for k, level in enumerate(levels)]


def _scaled(v: np.ndarray, g) -> np.ndarray:
    """v * g of step 3, every operation one binary32 rounding."""
    v_complex, g_complex = v.dtype == COMPLEX64, np.asarray(g).dtype == COMPLEX64
    with np.errstate(over="ignore", under="ignore", invalid="ignore"):
        if not v_complex and not g_complex:
            return v * g
        out = np.empty(v.shape, COMPLEX64)
        if v_complex and g_complex:
            gr, gi = np.float32(g.real), np.float32(g.imag)
            out.real = v.real * gr - v.imag * gi
            out.imag = v.real * gi + v.imag * gr
        elif v_complex:
            out.real, out.imag = v.real * g, v.imag * g
        else:
            out.real, out.imag = v * np.float32(g.real), v * np.float32(g.imag)
        return out


def edge_state(coefficients, levels, v: np.ndarray) -> State:
    """S(v) of step 3 for the channels' edge values ``v`` (1-d, one per channel)."""
    complex_ = v.dtype == COMPLEX64 or np.asarray(levels[-1]).dtype == COMPLEX64
    dtype = COMPLEX64 if complex_ else FLOAT32
    sections = []
    for j, (b, a) in enumerate(coefficients):
        inputs = v if j == 0 else _scaled(v, levels[j])
        outputs = _scaled(v, levels[j + 1])
        sections.append(SectionState(
            b, a,
            np.broadcast_to(inputs.astype(dtype), (b.size, v.size)),
            np.broadcast_to(outputs.astype(dtype), (a.size - 1, v.size))))
    return State(tuple(sections), complex_signal=v.dtype == COMPLEX64)


def padded(x: np.ndarray, padtype, n: int) -> np.ndarray:
    """Step 1 on ``x`` (samples x channels): n + N + n rows, Fortran order."""
    if padtype is None or n == 0:
        return np.asfortranarray(x)
    first, last = x[:1], x[-1:]
    if padtype == "odd":
        with np.errstate(over="ignore", invalid="ignore"):
            left = (first + first) - x[n:0:-1]
            right = (last + last) - x[-2:-(n + 2):-1]
    elif padtype == "even":
        left, right = x[n:0:-1], x[-2:-(n + 2):-1]
    else:
        left, right = np.repeat(first, n, axis=0), np.repeat(last, n, axis=0)
    out = np.empty((x.shape[0] + 2 * n, x.shape[1]), x.dtype, order="F")
    out[:n], out[n:n + x.shape[0]], out[n + x.shape[0]:] = left, x, right
    return out


def _edge(padtype, padlen, length: int, axis, taps: int) -> int:
    if padtype not in _PADTYPES:
        raise ValueError(f"padtype is {padtype!r}; it must be 'odd', 'even', 'constant' or None")
    if padtype is None:
        edge = 0
    elif padlen is None:
        edge = 3 * taps
    else:
        try:
            edge = operator.index(padlen)
        except TypeError:
            raise TypeError(f"padlen is {padlen!r}, a {type(padlen).__name__}; it must be a "
                            "whole number or None") from None
        if edge < 0:
            raise ValueError(f"padlen is {edge}; it must be 0 or more")
    if length <= edge:
        raise ValueError(f"x has {length} samples along axis {axis}; the length of the input "
                         f"vector x must be greater than padlen, which is {edge}")
    return edge


def _zero_phase(run, coefficients, x, axis, padtype, padlen, taps, strict, workers):
    x = as_single(x, "x", strict)
    if x.ndim == 0:
        raise ValueError("x must be at least 1-D")
    moved = np.moveaxis(x, axis, 0)
    length = moved.shape[0]
    edge = _edge(padtype, padlen, length, axis, taps)
    signal = moved.reshape(length, math.prod(moved.shape[1:]))
    levels = unit_levels(coefficients)
    e = padded(signal, padtype, edge)
    y = run(e, edge_state(coefficients, levels, e[0]))
    r = np.asfortranarray(y[::-1])
    z = run(r, edge_state(coefficients, levels, r[0]))
    out = z[::-1][edge:edge + length]
    return np.ascontiguousarray(np.moveaxis(out.reshape(moved.shape, order="C"), 0, axis))


def filtfilt(b, a, x, axis: int = -1, padtype="odd", padlen=None, *, workers=None,
             strict: bool = False):
    """``x`` filtered forward and backward through (b, a): zero phase, the
    magnitude response squared, in binary32.

    Called as ``scipy.signal.filtfilt(b, a, x, axis, padtype, padlen)``
    (method 'pad'); computed by the sequence of operations and calls this
    module's documentation states, each filtering step one
    :func:`sfilter.lfilter` run (``workers`` passed on; the result does not
    depend on it). ``padtype`` is 'odd' (default), 'even', 'constant' or
    None; ``padlen`` defaults to 3 * max(len(a), len(b)).

    The result is float32 (complex64 when b, a or x is complex), the shape
    of ``x``.
    """
    coefficients = sections_of(b, a, None, strict, warn=False)
    [(b32, a32)] = coefficients

    def run(signal, state):
        return lfilter(b32, a32, signal, 0, state=state, workers=workers)

    return _zero_phase(run, coefficients, x, axis, padtype, padlen, max(b32.size, a32.size),
                       strict, workers)


def sosfiltfilt(sos, x, axis: int = -1, padtype="odd", padlen=None, *, workers=None,
                strict: bool = False):
    """``x`` filtered forward and backward through the cascade ``sos``.

    Called as ``scipy.signal.sosfiltfilt(sos, x, axis, padtype, padlen)``;
    each pass one :func:`sfilter.sosfilt` run, by the sequence of this
    module's documentation. The default ``padlen`` is SciPy's,
    3 * (2 * sections + 1 - min(number of b2 == 0, number of a2 == 0)), on the
    binary32 coefficients.
    """
    coefficients = sections_of(None, None, sos, strict, warn=False)
    single = np.stack([np.concatenate([b, a]) for b, a in coefficients])
    taps = 2 * len(coefficients) + 1 - min(int((single[:, 2] == 0).sum()),
                                           int((single[:, 5] == 0).sum()))

    def run(signal, state):
        return sosfilt(single, signal, 0, state=state, workers=workers)

    return _zero_phase(run, coefficients, x, axis, padtype, padlen, taps, strict, workers)
