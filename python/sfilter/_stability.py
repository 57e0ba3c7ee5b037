"""Warnings about filters whose outputs cannot stay finite.

They never change a result: the filter runs as it is given, and these only
say, before it runs, what its binary32 coefficients will do.
"""

from __future__ import annotations

import warnings

import numpy as np

from . import _host


class StabilityWarning(UserWarning):
    """The filter, as its coefficients are rounded to binary32, cannot be
    trusted to give finite outputs: a[0] is 0, a coefficient is not finite, or
    a pole lies on or outside the unit circle. The result is computed all the
    same, exactly as asked; make it an error with
    ``warnings.simplefilter("error", sfilter.StabilityWarning)``, or silence
    it with ``warnings.simplefilter("ignore", sfilter.StabilityWarning)``."""


class NonFiniteOutputWarning(StabilityWarning):
    """After a call that warned with :class:`StabilityWarning`: how many of
    its outputs are infinite or NaN, when any are (as the ``sfilter filter``
    summary counts them). Only filters that warned are counted."""


# What each StabilityWarning adds to the problem, in this package's terms.
_AS_AN_ERROR = 'To make this an error: warnings.simplefilter("error", sfilter.StabilityWarning)'
_AS_SECTIONS = ("A high-order filter often stays stable as second-order sections: "
                "sfilter.sosfilt(sos, x) with sos = scipy.signal.butter(..., output='sos') "
                "(or scipy.signal.tf2sos(b, a))")


def stability_problems(b: np.ndarray, a: np.ndarray) -> list[str]:
    """What is wrong with the binary32 filter (b, a), in words; empty when nothing is.

    ``b`` and ``a`` are the float32 or complex64 coefficients the plug-in
    takes. The poles are the roots of a[0] z^(na-1) + ... + a[na-1], found
    in double precision by the program's own analysis; a pole within 1e-9
    of the unit circle counts as on it.

    Parameters
    ----------
    b, a : numpy.ndarray
        1-d float32 or complex64.

    Returns
    -------
    list of str
        One sentence per problem, in the words of ``sfilter filter``.
    """
    return list(_problems(b, a))


def has_problems(b: np.ndarray, a: np.ndarray) -> bool:
    """Whether ``stability_problems(b, a)`` finds anything.

    Asked on every call: each filter's answer is kept, by its coefficients'
    dtypes and bits, so that a stream of short blocks pays for it once.

    Parameters
    ----------
    b, a : numpy.ndarray
        1-d float32 or complex64.

    Returns
    -------
    bool
    """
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
    # The program's analysis, in its words: a coefficient that is not
    # finite, a[0] = 0, a pole on or outside the unit circle.
    return _host.stability_problems(b, a)


def warning_text(problem: str, a: np.ndarray) -> str:
    """The problem in the program's words, then what to do about it: for a
    pole of a filter above second order, its sections; always, how to make
    the warning an error.

    Parameters
    ----------
    problem : str
        One of :func:`stability_problems`.
    a : numpy.ndarray
        The denominator, whose order decides the advice.

    Returns
    -------
    str
    """
    advice = [_AS_AN_ERROR]
    if a.size > 3 and "pole" in problem:
        advice.insert(0, _AS_SECTIONS)
    return ". ".join([problem, *advice])


def warn_if_unstable(b: np.ndarray, a: np.ndarray, stacklevel: int = 3) -> None:
    """A :class:`StabilityWarning` for each problem ``stability_problems`` finds.

    Parameters
    ----------
    b, a : numpy.ndarray
        1-d float32 or complex64.
    stacklevel : int
        As :func:`warnings.warn` takes it, counted from the caller.
    """
    for problem in stability_problems(b, a):
        warnings.warn(warning_text(problem, a), StabilityWarning, stacklevel=stacklevel)


def non_finite_text(y: np.ndarray) -> str | None:
    """"12 of 1000 outputs are not finite (infinite or NaN)", or None when all
    are; a complex sample counts once, whichever part is not finite.

    Parameters
    ----------
    y : numpy.ndarray
        The outputs.

    Returns
    -------
    str or None
    """
    bad = int(np.count_nonzero(~np.isfinite(y)))
    if bad == 0:
        return None
    return (f"{bad} of {y.size} {'output' if y.size == 1 else 'outputs'} "
            f"{'is' if bad == 1 else 'are'} not finite (infinite or NaN)")
