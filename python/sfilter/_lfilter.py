"""The filter with the calling convention of scipy.signal.lfilter."""

from __future__ import annotations

import math

import numpy as np

from ._call import call_converted
from ._dtypes import as_coefficients, as_single
from ._stability import warn_if_unstable
from .streaming import State


def lfilter(b, a, x, axis: int = -1, return_state: bool = False, *, cast: bool = False,
            workers=None):
    """Filters ``x`` along ``axis``, from rest, in one plug-in call (or one
    per channel group on several threads, ``workers``).

    Called as ``scipy.signal.lfilter(b, a, x, axis)``, but computed the
    bit-exact binary32 way of :func:`sfilter.call`: direct-form I, one
    rounding per operation, every sum scaled by the float32 reciprocal of
    a[0]. Every 1-d slice of ``x`` along ``axis`` is one channel.

    The dtype rules of :func:`sfilter.call` apply: float64 data, as NumPy
    makes it by default, is taken only when float32 holds every value
    exactly, unless ``cast=True`` rounds it. The result is float32 (complex64
    when b, a or x is complex) and has the shape of ``x``.

    ``workers`` is that of :func:`sfilter.call`: by default every core for
    a large signal, one thread for a small one; -1 every core, 1 one
    thread. The result does not depend on it.

    No copy of ``x`` is made when its samples along ``axis`` lie next to
    each other in memory and the channels follow one another (``axis=-1``
    of a C-ordered array, as scipy's default, or ``axis=0`` of a
    Fortran-ordered one), nor of the result.

    With ``return_state=True`` returns ``(y, state)``: ``state`` is the
    :class:`sfilter.State` after the last sample, its histories (rows x
    channels) with the channels in C order of the other axes of ``x``.
    ``sfilter.Filter.from_state(b, a, state)`` goes on from there. (SciPy's
    ``zi``/``zf`` describe another filter structure and are not offered.)
    """
    b = as_coefficients(b, "b", cast)
    a = as_coefficients(a, "a", cast)
    warn_if_unstable(b, a)
    x = as_single(x, "x", cast)
    if x.ndim == 0:
        raise ValueError("x must have at least one dimension")
    moved = np.moveaxis(x, axis, 0)
    others = moved.shape[1:]
    channels = math.prod(others)
    signal = moved.reshape(moved.shape[0], channels)
    rest = State.at_rest(b.size, a.size, channels)
    result = call_converted(b, a, signal, rest.input_history, rest.output_history,
                            0.0, 0.0, workers)
    y = np.moveaxis(result.y.reshape(moved.shape, order="C"), 0, axis)
    if not return_state:
        return y
    return y, State(result.input_history, result.output_history,
                    int(result.input_position), int(result.output_position))
