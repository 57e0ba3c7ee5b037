"""The filter with the calling conventions of scipy.signal.lfilter and sosfilt."""

from __future__ import annotations

import math
from typing import Any, Callable

import numpy as np
from numpy.typing import ArrayLike

from . import _call
from ._call import short_call
from ._paths import PLAIN, SHORT, plan
from ._dtypes import COMPLEX64, as_single
from ._sections import check_fits, run_sections, sections_of, warn_about, warn_non_finite
from ._state import SectionState, State, fields, zero_histories
from ._workers import SMALLEST_SPLIT_CALL
from ._profiles import profile_filter

_NOT_GIVEN = object()

_ZI_REFUSED = (
    "{name} takes no zi: SciPy's zi is the state of another filter structure (transposed "
    "direct form II), which this direct-form I filter does not have. Start from a known state "
    "with state=sfilter.state_from_past(b, a, x_past, y_past) (the inputs and outputs before), "
    "or state=sfilter.steady_state(...)"
)


def _refuse_extra(name: str, extra: tuple, zi: Any) -> None:
    if extra:
        raise TypeError(f"{name} takes its coefficients, x and axis by position, then only keywords "
                        f"(state=, return_state=, strict=); got {len(extra)} more positional "
                        f"argument(s). " + _ZI_REFUSED.format(name=name))
    if zi is not _NOT_GIVEN:
        raise TypeError(_ZI_REFUSED.format(name=name))


def _to_front(x: np.ndarray, axis: int) -> tuple[np.ndarray, Callable[[np.ndarray], np.ndarray]]:
    """``x`` with ``axis`` moved first, and how to move it back.

    A view, as np.moveaxis gives, without its cost where the move is
    nothing or a transpose.

    Returns
    -------
    moved : numpy.ndarray
    back : callable
        Moves an array of ``moved``'s shape back to ``x``'s axes.
    """
    if isinstance(axis, (int, np.integer)) and -x.ndim <= axis < x.ndim:
        if axis % x.ndim == 0:
            return x, lambda y: y
        if x.ndim == 2:
            return x.T, lambda y: y.T
    return np.moveaxis(x, axis, 0), lambda y: np.moveaxis(y, 0, axis)


def _filter_along(coefficients: list[tuple[np.ndarray, np.ndarray]], x: ArrayLike, axis: int,
                  state: State | None, return_state: bool, strict: bool,
                  workers: int | None) -> np.ndarray | tuple[np.ndarray, State]:
    """The filtering of :func:`lfilter` and :func:`sosfilt` once the
    coefficients are converted: ``y``, or ``(y, state)`` with ``return_state``."""
    x = as_single(x, "x", strict)
    one_short_channel = (x.ndim == 1 and type(axis) is int and (axis == -1 or axis == 0)
                         and x.shape[0] < SMALLEST_SPLIT_CALL)
    if one_short_channel and plan(workers, x.size, len(coefficients),
                                  state is None and not return_state) is SHORT:
        # One section from rest, only the output wanted: as lfilter's own
        # short call, now that the inputs are converted (and judged).
        [(b, a)] = coefficients
        y = short_call()(b, a, x)
        if y is not None:
            return y
    if one_short_channel:
        # One short channel goes to the plug-in as it is, and comes back 1-d.
        moved, back, channels, signal = x, None, 1, x
    else:
        if x.ndim == 0:
            raise ValueError("x must have at least one dimension")
        moved, back = _to_front(x, axis)
        channels = math.prod(moved.shape[1:])
        signal = moved.reshape(moved.shape[0], channels)
    if state is None:
        sections = [(b, a, *zero_histories(b.size, a.size, channels), 0, 0) for b, a in coefficients]
    else:
        if not isinstance(state, State):
            raise TypeError(f"state must be an sfilter.State, not {type(state).__name__}")
        check_fits(state, coefficients)
        if state.channels != channels:
            raise ValueError(f"the state has {state.channels} channels; x has {channels} along the "
                             f"axes other than axis={axis}")
        sections = [fields(section) for section in state.sections]
    y, after = run_sections(sections, signal, workers)
    if back is not None:
        y = back(y.reshape(moved.shape, order="C"))
    if not return_state:
        return y
    if state is None:
        # The coefficients may be the caller's own arrays: the state gets copies.
        after = [(b.copy(), a.copy(), *rest) for b, a, *rest in after]
        frames, complex_signal = 0, False
    else:
        frames, complex_signal = state.frames, state.complex_signal
    return y, State._unchecked(tuple([SectionState._unchecked(*section) for section in after]),
                               frames + moved.shape[0], complex_signal or x.dtype == COMPLEX64)


def _filter_and_count(coefficients: list[tuple[np.ndarray, np.ndarray]], x: ArrayLike, axis: int,
                      state: State | None, return_state: bool, strict: bool,
                      workers: int | None) -> np.ndarray | tuple[np.ndarray, State]:
    """_filter_along, after a StabilityWarning for each unstable section; when
    there was one, a NonFiniteOutputWarning counts the outputs that are not
    finite. Stable filters are not counted: no pass over their outputs."""
    unstable = warn_about(coefficients)
    result = _filter_along(coefficients, x, axis, state, return_state, strict, workers)
    if unstable:
        warn_non_finite(result[0] if return_state else result)
    return result


def lfilter(b: ArrayLike, a: ArrayLike, x: ArrayLike, axis: int = -1, *extra: Any,
            state: State | None = None, return_state: bool = False, strict: bool = False,
            workers: int | None = None, zi: Any = _NOT_GIVEN, profile: str | None = None,
            post_shift: int | None = None) -> np.ndarray | tuple[np.ndarray, State]:
    """Filters ``x`` along ``axis`` in one plug-in call.

    Called as ``scipy.signal.lfilter(b, a, x, axis)``, but computed the
    bit-exact binary32 way of :func:`sfilter.call`: direct-form I, one
    rounding per operation, every sum scaled by the float32 reciprocal of
    a[0]. Every 1-d slice of ``x`` along ``axis`` is one channel; the channels
    are the other axes in C order.

    Everything after ``axis`` is keyword-only:

    state
        A :class:`sfilter.State` to start from (rest when None): from an
        earlier ``return_state=True``, :func:`sfilter.state_from_past`,
        :func:`sfilter.steady_state` or :meth:`State.load`. It must be for
        these coefficients and as many channels.
    return_state
        Return ``(y, state)``: ``state`` after the last sample, which a later
        call (``state=``) or :class:`sfilter.Filter` goes on from.
    strict
        Refuse data float32 cannot hold exactly instead of rounding it.
    workers
        That of :func:`sfilter.call`: by default every core for a large
        signal, one thread for a small one; -1 every core, 1 one thread.
        The result does not depend on it.

    No copy of ``x`` is made when its samples along ``axis`` lie next to
    each other in memory and the channels follow one another (``axis=-1``
    of a C-ordered array, as scipy's default, or ``axis=0`` of a
    Fortran-ordered one), nor of the result.

    ``zi`` is refused: SciPy's ``zi`` describes another filter structure.

    ``profile`` filters through a kernel profile instead (docs/profiles.md;
    :func:`sfilter.profile_names`): b and a of at most three coefficients,
    ``post_shift`` for the fixed-point ones, ``state`` a
    :class:`sfilter.ProfileState`; int16 samples for q15, int32 for q31.

    The dtype rules of :func:`sfilter.call` apply: float64 and integer
    coefficients and samples are rounded to the nearest float32, as the
    command-line program rounds what it reads. The result is float32
    (complex64 when b, a or x is complex) and has the shape of ``x``.
    """
    if profile is not None:
        _refuse_extra("lfilter", extra, zi)
        return profile_filter(profile, b, a, None, x, axis, state, return_state, workers, post_shift)
    if not extra and zi is _NOT_GIVEN and type(axis) is int and (axis == -1 or axis == 0):
        path = plan(workers, 0, 1, state is None and not return_state)
        if path is SHORT:
            # The commonest small call, float32 arrays of one channel from
            # rest, all in the native module. A filter that warns takes the
            # long way (the native module says None), which warns.
            # The caller read where it is kept: a function call costs a
            # share of a call this short.
            y = (_call._native_call or short_call())(b, a, x)
            if y is not None:
                return y
        elif path is PLAIN and return_state and type(state) is State:
            # A stream's next block from the state the block before
            # returned, float32 arrays of one channel: all in the native
            # module, which checks the state is for these coefficients (and,
            # as above, leaves a filter that warns to the long way).
            result = (_call._native_call or short_call())(b, a, x, state)
            if result is not None:
                return result
    if extra or zi is not _NOT_GIVEN:
        _refuse_extra("lfilter", extra, zi)
    return _filter_and_count(sections_of(b, a, None, strict, warn=False), x, axis, state,
                             return_state, strict, workers)


def sosfilt(sos: ArrayLike, x: ArrayLike, axis: int = -1, *extra: Any, state: State | None = None,
            return_state: bool = False, strict: bool = False, workers: int | None = None,
            zi: Any = _NOT_GIVEN, profile: str | None = None,
            post_shift: int | None = None) -> np.ndarray | tuple[np.ndarray, State]:
    """Filters ``x`` along ``axis`` through the cascade of second-order sections ``sos``.

    Called as ``scipy.signal.sosfilt(sos, x, axis)``; ``sos`` has shape
    (sections, 6), each row ``b0, b1, b2, a0, a1, a2``. Each section is the
    bit-exact filter of :func:`lfilter`, sections in order, each one's output
    the next one's input: the result is, bit for bit, ``lfilter`` run section
    by section. A large signal goes through all the sections in one pass,
    block by block, each block through every section while it is in the
    core's cache. High-order filters that become
    unstable as one (b, a) pair rounded to float32 usually stay stable as
    sections. ``state``, ``return_state``, ``strict``, ``workers`` and the
    refusal of ``zi`` are those of :func:`lfilter`; a state has one record
    per section. ``profile`` and ``post_shift`` are those of :func:`lfilter`.
    """
    _refuse_extra("sosfilt", extra, zi)
    if profile is not None:
        return profile_filter(profile, None, None, sos, x, axis, state, return_state, workers,
                              post_shift)
    return _filter_and_count(sections_of(None, None, sos, strict, warn=False), x, axis, state,
                             return_state, strict, workers)
