"""The frequency response of a filter: of its binary32 coefficients, and of its arithmetic.

Two curves on the n frequencies w_k = pi * k / n, k = 0 ... n - 1 (radians
per sample, [0, pi)):

transfer
    H(w) = B(e^jw) / A(e^jw) of the binary32 coefficients, in double
    precision (for a cascade, the product of its sections' H): what
    ``scipy.signal.freqz`` gives for the rounded coefficients.
measured
    The DFT, in double precision, of the filter's exact binary32 impulse
    response h: sum over m of h[m] e^(-j w m). h is what the plug-in gives
    for the input 1, 0, 0, ..., filtered in blocks of 4096 samples (each
    continuing the last one's state, so bit for bit one run) until a whole
    block lies below 2^-24 of the largest |h| so far (|h|^2 <= peak^2 *
    2^-48, squares in double), or holds a value that is not finite, or h
    has ``max_length`` samples. The length is a multiple of 4096 (or
    ``max_length``).

The noise floor, a magnitude: 2^-24 * sum |h[m]| (the rounding: about half
a unit in the last place of each sample, summed as the DFT sums them) plus
the sum of |h[m]| over the last block (what stopping there leaves out,
assuming the tail decays at least as fast). Where |transfer| lies below the
floor, the measured curve is rounding noise, not the filter.
"""

from __future__ import annotations

import math
import operator
from dataclasses import dataclass

import numpy as np

from ._dtypes import COMPLEX64
from ._lfilter import lfilter, sosfilt
from ._sections import sections_of

#: Samples per block of the impulse response, and the stopping level (2^-24 of the peak).
BLOCK = 4096
QUIET = 2.0**-24


def _decibels(h: np.ndarray) -> np.ndarray:
    with np.errstate(divide="ignore", invalid="ignore"):
        return 20.0 * np.log10(np.abs(h))


@dataclass(frozen=True)
class Response:
    """Both curves of :func:`response`, on ``frequencies`` (radians per sample)."""

    frequencies: np.ndarray  # float64, pi * k / n
    transfer: np.ndarray  # complex128: H of the binary32 coefficients
    measured: np.ndarray  # complex128: the DFT of ``impulse``
    impulse: np.ndarray  # float32 or complex64: the binary32 impulse response
    decayed: bool  # whether it stopped below 2^-24 of its peak (not at max_length, not overflowed)
    floor: float  # the noise floor, a magnitude (see the module's documentation)

    @property
    def impulse_length(self) -> int:
        return self.impulse.shape[0]

    @property
    def floor_db(self) -> float:
        return float(_decibels(np.float64(self.floor)))

    @property
    def difference(self) -> np.ndarray:
        """measured / transfer: its magnitude in dB and its angle are the curves' differences."""
        with np.errstate(divide="ignore", invalid="ignore"):
            return self.measured / self.transfer

    def __str__(self) -> str:
        how = ("decayed below 2^-24 of its peak" if self.decayed
               else "did not decay below 2^-24 of its peak")
        lines = [f"impulse response: {self.impulse_length} samples, {how}",
                 f"noise floor: {self.floor:.6g} ({self.floor_db:.2f} dB)",
                 f"{'w/pi':>9}  {'transfer dB':>12}  {'phase':>9}  {'measured dB':>12}  "
                 f"{'phase':>9}  {'difference dB':>13}  {'phase':>9}"]
        with np.errstate(divide="ignore", invalid="ignore"):
            rows = zip(self.frequencies / math.pi, _decibels(self.transfer), np.angle(self.transfer),
                       _decibels(self.measured), np.angle(self.measured),
                       _decibels(self.measured) - _decibels(self.transfer),
                       np.angle(self.measured * np.conj(self.transfer)))
            for w, td, tp, md, mp, dd, dp in rows:
                lines.append(f"{w:9.6f}  {td:12.4f}  {tp:9.5f}  {md:12.4f}  {mp:9.5f}  {dd:13.6f}  "
                             f"{dp:9.6f}")
        return "\n".join(lines)


def _unit_circle(n: int) -> np.ndarray:
    """e^(-j pi r / n) for r = 0 ... 2n - 1."""
    return np.exp(-1j * (np.pi * np.arange(2 * n) / n))


def _polynomial(c: np.ndarray, circle: np.ndarray, n: int) -> np.ndarray:
    """c[0] + c[1] e^-jw + ... at w_k, the angles reduced exactly (k m mod 2n)."""
    k = np.arange(n)
    powers = circle[np.multiply.outer(np.arange(c.size), k) % (2 * n)]
    return c.astype(np.complex128) @ powers


def _impulse(coefficients, max_length: int):
    """The binary32 impulse response, block by block; whether it decayed; its last block's length."""
    b, a = coefficients[0] if len(coefficients) == 1 else (None, None)
    sos = None if b is not None else np.stack([np.concatenate(s) for s in coefficients])

    def run(x, state):
        if sos is None:
            return lfilter(b, a, x, state=state, return_state=True)
        return sosfilt(sos, x, state=state, return_state=True)

    blocks, state, peak, length = [], None, 0.0, 0
    while length < max_length:
        x = np.zeros(min(BLOCK, max_length - length), np.float32)
        if state is None:
            x[0] = 1
        y, state = run(x, state)
        blocks.append(y)
        length += y.size
        with np.errstate(over="ignore", invalid="ignore"):
            power = y.real.astype(np.float64) ** 2 + y.imag.astype(np.float64) ** 2 \
                if y.dtype == COMPLEX64 else y.astype(np.float64) ** 2
        if not np.isfinite(power).all():
            return np.concatenate(blocks), False, y.size
        peak = max(peak, float(power.max()))
        if (power <= peak * QUIET * QUIET).all():
            return np.concatenate(blocks), True, y.size
    return np.concatenate(blocks), False, blocks[-1].size


def response(b=None, a=None, *, sos=None, n: int = 512, max_length: int = 2**18,
             strict: bool = False) -> Response:
    """The response of (b, a), or of the cascade ``sos``, as computed and as the arithmetic gives it.

    Both curves of the module's documentation on ``n`` frequencies in
    [0, pi): ``transfer``, the transfer function of the binary32
    coefficients in double precision, and ``measured``, the DFT of the
    binary32 impulse response the plug-in gives (at most ``max_length``
    samples), with its noise ``floor``. ``str()`` of the result is a text
    table. ``sfilter response`` computes the same.

    The coefficients follow the dtype rules of :func:`sfilter.lfilter`
    (``strict=True`` refuses values that rounding to binary32 would change).
    """
    for name, value, least in (("n", n, 1), ("max_length", max_length, 1)):
        try:
            whole = operator.index(value)
        except TypeError:
            raise TypeError(f"{name} is {value!r}, a {type(value).__name__}; it must be a whole "
                            "number") from None
        if whole < least:
            raise ValueError(f"{name} is {whole}; it must be at least {least}")
    n, max_length = operator.index(n), operator.index(max_length)
    coefficients = sections_of(b, a, sos, strict, warn=False)
    circle = _unit_circle(n)
    transfer = np.ones(n, np.complex128)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        for sb, sa in coefficients:
            transfer = transfer * (_polynomial(sb, circle, n) / _polynomial(sa, circle, n))
    impulse, decayed, last = _impulse(coefficients, max_length)
    wide = impulse.astype(np.complex128)
    folded = np.zeros(-(-wide.size // (2 * n)) * 2 * n, np.complex128)
    folded[:wide.size] = wide
    with np.errstate(over="ignore", invalid="ignore"):
        measured = np.fft.fft(folded.reshape(-1, 2 * n).sum(axis=0))[:n]
        magnitude = np.abs(wide)
        floor = QUIET * float(magnitude.sum()) + float(magnitude[wide.size - last:].sum())
    return Response(np.pi * np.arange(n) / n, transfer, measured, impulse, decayed, floor)
