"""One plug-in call."""

from __future__ import annotations

from typing import Any, Callable, NamedTuple

import numpy as np
from numpy.typing import ArrayLike

from . import _host
from ._dtypes import as_coefficients, as_columns, as_position
from ._host import CallRefused
from ._paths import PLAIN, plan
from ._plugin import plugin
from ._workers import (SMALLEST_SPLIT_CALL, block_rows, call_split, row_work, splittable,
                       worker_count, worth_splitting)

# The plug-in refuses arrays of this many elements or more.
_MOST_ELEMENTS = 2**31 - 1


# The native module's entry for small calls on inputs it passes on as they
# are (see native_call); made with the plug-in, on first use.
_native_call: Callable[..., Any] | None = None


class CallResult(NamedTuple):
    """The five outputs of one call."""

    #: The filtered signal, the shape of the signal given.
    y: np.ndarray
    #: The input history after the call, the shape of the one given.
    input_history: np.ndarray
    #: The output history after the call, the shape of the one given.
    output_history: np.ndarray
    #: The input history row the next call's first sample goes to.
    input_position: int
    #: The output history row the next call's first output goes to.
    output_position: int


def call(b: ArrayLike, a: ArrayLike, x: ArrayLike, input_history: ArrayLike,
         output_history: ArrayLike, input_position: float, output_position: float, *,
         strict: bool = False, workers: int | None = None) -> CallResult:
    """Filters ``x`` through ``b`` and ``a`` in one plug-in call, or in one
    per group of channels on several threads at once (``workers``).

    Each channel (column) of ``x`` runs through the direct-form I recursion

        y[n] = s * (b[0]*x[n] + ... + b[nb-1]*x[n-nb+1] - a[1]*y[n-1] - ... - a[na-1]*y[n-na+1])

    in binary32, one rounding per operation, where s is the float32
    reciprocal of a[0] (skipped when a[0] == 1). The filter's memory is
    the caller's: ``input_history`` holds the last inputs of each channel
    (at least nb rows), ``output_history`` the last outputs (at least na-1
    rows), each a circular buffer written at its position. Pass the
    histories and positions this call returns to the next call and the
    filter goes on exactly as if the two blocks had been one.

    Parameters
    ----------
    b, a : 1-d array_like
        Numerator and denominator coefficients; a[0] leads.
    x : array_like, 1-d (one channel) or 2-d (samples x channels)
    input_history, output_history : array_like, 1-d or 2-d (rows x channels)
        Zeros (``np.zeros((nb, channels), np.float32)`` and
        ``np.zeros((na - 1, channels), np.float32)``) start from rest.
    input_position, output_position : int or float
        Rows of the histories where the next values go; 0 to start. The
        plug-in truncates them toward zero and keeps the low 32 bits.
    strict : bool
        Refuse data that float32 cannot hold exactly instead of rounding it.
    workers : int or None
        Threads to filter on, as in ``scipy.fft``: a count, or -1 for every
        core this process may use (-2 for all but one, ...). None, the
        default, takes every core for a large call (at least 2**18 samples
        x channels per thread) and one thread for a small one. Channels go
        to the threads in groups of a multiple of 8 (the kernels' lane
        width), or one each when there are no more channels than threads.
        A long signal is filtered in blocks of a few thousand rows,
        one plug-in call each, whose buffers stay in the core's caches; the
        result is bit for bit that of one call, whatever the count.

    Notes
    -----
    dtypes: float32 and complex64 pass as they are; bool, int8, uint8, int16,
    uint16 and float16 convert exactly; float64, int32, int64, complex128 and
    the like are rounded to the nearest float32 (complex64) value, ties to
    even -- or, with ``strict=True``, refused with TypeError naming the first
    value that rounding would change. Complex data stays complex. When any of
    b, a, x or the histories is complex, y and both histories come back
    complex64, else float32. Positions are Python or NumPy numbers, never
    rounded: an integer float64 cannot hold is refused.

    Returns
    -------
    CallResult
        ``(y, input_history, output_history, input_position, output_position)``;
        the positions are ints, as everywhere in this package.

    Raises
    ------
    CallRefused (a ValueError)
        The plug-in refused the call (histories too short for the
        coefficients, a position outside its history, empty coefficients,
        ...); ``identifier`` names the reason and the message what the call
        held and needed.
    TypeError
        Data of a dtype that is not a number, or with ``strict=True`` data
        that does not convert exactly (see above).
    ValueError
        Coefficients that are not 1-d; a signal or history of more than 2 dims.
    """
    if plan(workers) is PLAIN:
        # Inputs that need no conversion, in one small call: all in the native module.
        result = (_native_call or native_call())(b, a, x, input_history, output_history,
                                                  input_position, output_position)
        if result is not None:
            return result
    b = as_coefficients(b, "b", strict)
    a = as_coefficients(a, "a", strict)
    x = as_columns(x, "x", strict)
    input_history = as_columns(input_history, "input_history", strict)
    output_history = as_columns(output_history, "output_history", strict)
    p = as_position(input_position, "input_position")
    q = as_position(output_position, "output_position")
    return call_converted(b, a, x, input_history, output_history, p, q, workers)


def native_call() -> Callable[..., Any]:
    """The native module's entry for small calls (see ``_host.native_caller``),
    made on first use. Its arguments choose the call:

    ``f(b, a, x, input_history, output_history, p, q)``
        one plug-in call, a :class:`CallResult`;
    ``f(b, a, x)``
        x (1-d) filtered from rest, the output alone;
    ``f(sections, x)``
        sections as tuples (b, a, input_history, output_history, p, q) in
        turn, ``(y, the tuples after)`` for the sections that ran, each until
        one's inputs do not pass as they are.

    The first two give None for inputs that need converting or a call the
    split rule does not keep whole on one thread (``_host`` asks the
    engine's ``staysWhole``: one test of the call's size, so that a small
    call costs the same with ``workers=None`` as with ``workers=1``).

    Returns
    -------
    callable
    """
    global _native_call
    if _native_call is None:
        _native_call = _host.native_caller(plugin(), CallResult)
    return _native_call


def cascade_call() -> Callable[..., Any]:
    """The native chain of plain calls: ``f(sections, x)`` of :func:`native_call`.

    Returns
    -------
    callable
    """
    return _native_call or native_call()


def short_call() -> Callable[..., Any]:
    """The native small lfilter: ``f(b, a, x)`` of :func:`native_call`.

    Returns
    -------
    callable
    """
    return _native_call or native_call()


def plain_call() -> Callable[..., Any]:
    """The native one-call path: ``f(b, a, x, input_history, output_history, p, q)``
    of :func:`native_call`.

    Returns
    -------
    callable
    """
    return _native_call or native_call()


def call_converted(b: np.ndarray, a: np.ndarray, x: np.ndarray, input_history: np.ndarray,
                   output_history: np.ndarray, p: float, q: float,
                   workers: int | None = 1) -> CallResult:
    """:func:`call` on inputs already converted.

    Parameters
    ----------
    b, a, x, input_history, output_history : numpy.ndarray
        float32 or complex64 arrays, shaped as :func:`call` takes them.
    p, q : float
        The positions.
    workers : int or None
        As :func:`call`'s.

    Returns
    -------
    CallResult
    """
    if plan(workers, x.size) is PLAIN:
        return _one_call(b, a, x, input_history, output_history, p, q)  # small: no threads, one block
    channels = x.shape[1] if x.ndim == 2 else 1
    count = worker_count(workers, channels, x.shape[0] * channels)
    if (splittable(x, input_history, output_history) and worth_splitting(x, count, row_work(b, a, x))
            and max(x.size, input_history.size, output_history.size) <= _MOST_ELEMENTS):
        try:
            y, new_input_history, new_output_history, new_p, new_q = call_split(
                b, a, x, input_history, output_history, p, q, count, chosen=workers is None,
                asked=workers)
        except CallRefused:
            pass  # refused again below, by the whole call, which names its own shapes
        else:
            return CallResult(y, new_input_history, new_output_history, int(new_p[0, 0]),
                              int(new_q[0, 0]))
    return _one_call(b, a, x, input_history, output_history, p, q)


def cascade_split(sections, signal: np.ndarray, workers: int | None):
    """Sections (tuples b, a, input_history, output_history, p, q, all
    converted) over ``signal`` (samples x channels) on the split runner in
    one pass: each channel group takes each block through every section
    while it is in the core's cache, with no whole intermediate signal per
    section. Bit for bit :func:`call_converted` section by section.

    Returns
    -------
    (y, after) or None
        The last section's output and the sections after it, as the same
        tuples; None when the call does not split (one channel group in one
        block, shapes the runner does not take, a refused call: the caller
        goes section by section, which names a refusal's own shapes).
    """
    if signal.ndim != 2 or signal.shape[1] == 0:
        return None
    rows, channels = signal.shape
    inputs = []  # a call's seven for the first section, then six (no signal) for each further one
    sizes = []
    complex_call = signal.dtype.kind == "c"
    side_by_side = True
    for b, a, input_history, output_history, p, q in sections:
        if not splittable(signal, input_history, output_history) or \
                max(input_history.size, output_history.size) > _MOST_ELEMENTS:
            return None
        inputs += [b, a, *([signal] if not inputs else []), input_history, output_history,
                   float(p), float(q)]
        sizes.append(b.size + a.size)
        complex_call = complex_call or any(v.dtype.kind == "c" for v in
                                           (b, a, input_history, output_history))
        side_by_side = side_by_side and b.size <= 3 and a.size in (2, 3)
    if signal.size > _MOST_ELEMENTS:
        return None
    count = worker_count(workers, channels, rows * channels)
    work = _host.row_work(sizes, complex_call)
    if not worth_splitting(signal, count, work):
        return None
    chosen = workers is None
    groups = _host.channel_groups(rows, channels, sizes, complex_call, count, chosen,
                                  side_by_side and not complex_call)
    widest = max(end - first for first, end in groups)
    complex_signal = signal.dtype.kind == "c"
    # A group that leaves its threads' lanes idle (one or two channels) is
    # filtered along its length, as call_split does.
    usable = max(count, worker_count(workers, 1 << 62, 0))
    threads = usable // len(groups)
    along = _host.speculation_pays(rows, widest, max(1, threads), work)
    # Groups of whole lanes that leave threads idle are cut along their length too.
    beyond = _host.threads_beyond_groups(rows, widest, len(groups), usable) > 1
    if chosen and not along and len(groups) == 1 and rows <= block_rows(1, channels, complex_signal):
        return None
    try:
        outputs = plugin().call_split(inputs, groups, block_rows(len(groups), widest, complex_signal),
                                      max(1, threads) * len(groups) if along
                                      else usable if beyond else 0)
    except CallRefused:
        return None
    after = [(b, a, *outputs[1 + 4 * k:3 + 4 * k], int(outputs[3 + 4 * k][0, 0]),
              int(outputs[4 + 4 * k][0, 0]))
             for k, (b, a, *_) in enumerate(sections)]
    return outputs[0], after


def _one_call(b, a, x, input_history, output_history, p, q) -> CallResult:
    # A small call (Filter.process's blocks, a cascade's sections) on the
    # direct path, as sfilter.call makes it.
    result = (_native_call or native_call())(b, a, x, input_history, output_history, p, q)
    if result is not None:
        return result
    y, new_input_history, new_output_history, new_p, new_q = plugin().call(
        (b, a, x, input_history, output_history, p, q), 5
    )
    # The plug-in's arrays are 2-d; 1-d inputs get 1-d outputs.
    return CallResult(
        y if y.shape == x.shape else y.reshape(x.shape, order="F"),
        _shaped(new_input_history, input_history.shape),
        _shaped(new_output_history, output_history.shape),
        int(new_p[0, 0]),
        int(new_q[0, 0]),
    )


def _shaped(array: np.ndarray, shape: tuple[int, ...]) -> np.ndarray:
    return array if array.shape == shape else array.reshape(shape, order="F")
