"""Warnings about filters whose outputs cannot stay finite.

They never change a result: the filter runs as it is given, and these only
say, before it runs, what its binary32 coefficients will do.
"""

from __future__ import annotations

import warnings

import numpy as np

# A pole this close to the unit circle counts as on it. Stable binary32
# filters keep their poles much farther in (a real pole of a second-order
# section is at least about 3e-8 inside), and double-precision roots of
# well-separated poles are far more accurate than this.
UNIT_CIRCLE_MARGIN = 1e-9


class StabilityWarning(UserWarning):
    """The filter, as its coefficients are rounded to binary32, cannot be
    trusted to give finite outputs: a[0] is 0, a coefficient is not finite, or
    a pole lies on or outside the unit circle. The result is computed all the
    same, exactly as asked; silence it with ``warnings.simplefilter("ignore",
    sfilter.StabilityWarning)``."""


def stability_problems(b: np.ndarray, a: np.ndarray) -> list[str]:
    """What is wrong with the binary32 filter (b, a), in words; empty when nothing is.

    ``b`` and ``a`` are the float32 or complex64 coefficients the plug-in
    takes. The poles are the roots of a[0] z^(na-1) + ... + a[na-1], found
    in double precision with ``numpy.roots``.
    """
    return list(_problems(b, a))


def has_problems(b: np.ndarray, a: np.ndarray) -> bool:
    """Whether ``stability_problems(b, a)`` finds anything."""
    return bool(_problems(b, a))


def _problems(b: np.ndarray, a: np.ndarray) -> tuple[str, ...]:
    # Streams call with the same coefficients block after block, and the
    # roots cost several times a short block's filtering: each filter's
    # answer is kept, by its coefficients' dtypes and bits, in a plain dict
    # (asked on every call: a key of dtype objects costs less than one of
    # their names through an lru_cache).
    key = (b.dtype, a.dtype, b.tobytes(), a.tobytes())
    known = _known.get(key)
    if known is None:
        if len(_known) >= _MOST_KNOWN:
            _known.clear()
        known = _known[key] = _problems_of(b, a)
    return known


_MOST_KNOWN = 256
_known: dict = {}


def _problems_of(b: np.ndarray, a: np.ndarray) -> tuple[str, ...]:
    problems = []
    for name, taps in (("b", b), ("a", a)):
        bad = np.flatnonzero(~np.isfinite(taps))
        if bad.size:
            problems.append(f"{name}[{bad[0]}] is {taps[bad[0]]}, so the outputs cannot be finite")
    if problems:
        return tuple(problems)
    if a[0] == 0:
        return ("a[0] is 0: every sum is multiplied by 1/a[0], which is infinite, "
                "so the outputs are infinite or NaN",)
    if a.size > 1:
        wide = a.astype(np.complex128 if np.iscomplexobj(a) else np.float64)
        radius = float(np.abs(np.roots(wide)).max(initial=0.0))
        if radius >= 1.0 - UNIT_CIRCLE_MARGIN:
            where = "on" if abs(radius - 1.0) < UNIT_CIRCLE_MARGIN else "outside"
            problems.append(
                f"the filter is unstable as rounded to binary32: a pole lies {where} the unit "
                f"circle (largest |pole| = {radius:.9g}), so the outputs may grow without bound")
    return tuple(problems)


def warn_if_unstable(b: np.ndarray, a: np.ndarray, stacklevel: int = 3) -> None:
    """A :class:`StabilityWarning` for each problem ``stability_problems`` finds."""
    for problem in stability_problems(b, a):
        warnings.warn(problem, StabilityWarning, stacklevel=stacklevel)
