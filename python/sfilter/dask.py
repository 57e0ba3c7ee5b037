"""Filtering dask arrays: channel groups in parallel, time chunks side by side.

``lfilter(b, a, x, axis=-1)`` and ``sosfilt(sos, x, axis=-1)`` take a dask
array and the arguments of :func:`sfilter.lfilter` and
:func:`sfilter.sosfilt`. Every 1-d slice along ``axis`` is one channel; a
chunk of the array covers a stretch of time for a group of channels. The
groups run side by side -- the plug-in shares nothing between calls.

Within a group, each time chunk after the first is filtered at once from a
guessed starting state: the state a stretch of samples before it reaches
from rest (``_dask_speculation``; one task makes every chunk's guess, their
warm-ups as columns of one call). One task then settles the boundaries of
up to 64 chunks at once, in order, bit for bit against the state the chunk
before truly ended in: from the small guessed start and final states alone
where the guesses were right, and filtering a wrong guess's chunk again
from the true state only as far as the two runs differ. The outputs then
wait for that one task, not for a chain of them, and are made side by
side: on a distributed cluster every task that waits for another also
waits for the scheduler. When the filter's runs from different states
never meet (its coefficients say so, when the graph is made), or the
chunks are too short for the guess to pay, each chunk takes the state task
of the chunk before and the group's chunks run in order. Either way only
small states move between tasks besides the input chunks, and the result
is, bit for bit, that of the whole-array functions.

The graph is plain dask: it runs on the default threaded scheduler (the
calls release the GIL) or, unchanged, on a distributed cluster once a
``dask.distributed.Client`` is connected.
"""

from __future__ import annotations

import functools
import itertools
import math
import operator

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _dask_speculation as speculation
from ._dtypes import COMPLEX64, FLOAT32, as_single
from ._profiles import dask_filter
from ._sections import sections_of
from ._state import SectionState
from ._workers import lane_chunks

__all__ = ["lfilter", "sosfilt"]

# Boundaries settled by one task, and chunks guessed from one warm-up call:
# on a distributed cluster every task that waits for another also waits for
# the scheduler, and a chain of settle tasks made each link such a wait; the
# guessed outputs of a run are all held until its task settles them, and
# beyond this many the next run's settle task costs little beside them.
_SETTLED_TOGETHER = 64
# More channel groups than this keep the workers busy side by side: guesses
# would only add their warm-ups' filtering and their tasks.
_MOST_GUESSED_GROUPS = 4


def _filter_chunk(coefficients: list[tuple[np.ndarray, np.ndarray]], chunk: np.ndarray,
                  sections: tuple[SectionState, ...] | None,
                  strict: bool) -> tuple[np.ndarray, tuple[SectionState, ...]]:
    """One time chunk (time on axis 0) of one channel group.

    Returns
    -------
    y : numpy.ndarray
        The chunk's output, shaped as the chunk.
    after : tuple of SectionState
        The sections after it, for the next time chunk.
    """
    x = as_single(chunk, "chunk", strict)
    columns = x.reshape(x.shape[0], math.prod(x.shape[1:]))
    if sections is None:
        sections = speculation.at_rest(coefficients, columns.shape[1])
    y, after = speculation.run_columns(sections, columns)
    return y.reshape(x.shape), after


def _warm_up(coefficients, complex_signal: bool, starts: list[int], groups: int,
             warm_up) -> int | None:
    """The samples each chunk's guess is filtered from (None: the chunks in
    order): the coefficients' warm-up, when the channel groups are too few
    to keep a machine's cores busy on their own and the guesses cost no
    more filtering than the chunks themselves. A ``warm_up`` given (the
    tests' and the benchmark's way of forcing short or long guesses, or with
    False none) is taken as it is."""
    if len(starts) < 3 or warm_up is False:  # one chunk, or none: nothing to guess
        return None
    if warm_up is not None:
        return warm_up
    if groups > _MOST_GUESSED_GROUPS:
        return None
    warm_up = speculation.warm_up_of(coefficients, complex_signal)
    if warm_up is None or sum(min(warm_up, start) for start in starts[1:-1]) > starts[-1]:
        return None
    return warm_up


def _filter_along(coefficients, x, axis: int, strict: bool, label: str, warm_up=None) -> da.Array:
    x = da.asarray(x)
    if x.ndim == 0:
        raise ValueError("x must have at least one dimension")
    if x.dtype.kind not in "biufc":
        raise TypeError(f"x has dtype {x.dtype}; the filter takes real or complex numbers")
    complex_out = x.dtype.kind == "c" or any(
        b.dtype == COMPLEX64 or a.dtype == COMPLEX64 for b, a in coefficients)
    dtype = COMPLEX64 if complex_out else FLOAT32
    # A time axis already first is left as it is: a move is a task per chunk
    # in and one per chunk out.
    first = axis in (0, -x.ndim)
    moved = x if first else da.moveaxis(x, axis, 0)
    given = moved.chunks
    if moved.ndim == 2:
        # Channel chunks as whole lanes (a call on 4 channels takes as long
        # as one on 8); the result is cut back into the chunks given.
        moved = moved.rechunk({1: lane_chunks(moved.chunks[1])})

    starts = [0, *itertools.accumulate(moved.chunks[0])]
    warm_up = _warm_up(coefficients, x.dtype.kind == "c", starts,
                       math.prod(len(c) for c in moved.chunks[1:]), warm_up)
    token = tokenize(moved, [(b.tobytes(), b.dtype.str, a.tobytes(), a.dtype.str) for b, a in coefficients],
                     strict, warm_up)
    name = f"sfilter-{label}-{token}"
    step = f"sfilter-{label}-step-{token}"
    state = f"sfilter-{label}-state-{token}"
    # The coefficients ride in the functions, where dask does not look for keys.
    run = functools.partial(_filter_chunk, coefficients, strict=strict)
    layer = {}
    keys = {part: f"sfilter-{label}-{part}-{token}"
            for part in ("warm-starts", "guess", "guessed", "settle")}
    # One function object for all the tasks of a kind: a distributed client
    # serializes each function object once.
    functions = dict(starts=functools.partial(speculation.warm_starts, coefficients, strict=strict),
                     guess=functools.partial(speculation.guess, coefficients, strict=strict),
                     settle=functools.partial(speculation.settle_run, coefficients, strict=strict))
    for group in itertools.product(*(range(len(c)) for c in moved.chunks[1:])):
        before = None  # the state the next chunk starts from: a key, or a task run inside its own
        guessed = []  # chunks guessed, their boundaries not yet settled
        for i in range(len(moved.chunks[0])):
            if warm_up is None or i == 0 or starts[i] == starts[i + 1]:
                if guessed:
                    before = _guessed_run(layer, functions, moved, starts, warm_up, keys, name,
                                          before, guessed, group)
                    guessed = []
                layer[(step, i, *group)] = (run, (moved.name, i, *group), before)
                layer[(name, i, *group)] = (operator.getitem, (step, i, *group), 0)
                layer[(state, i, *group)] = (operator.getitem, (step, i, *group), 1)
                before = (state, i, *group)
                continue
            guessed.append(i)
            if len(guessed) == _SETTLED_TOGETHER:
                before = _guessed_run(layer, functions, moved, starts, warm_up, keys, name, before,
                                      guessed, group)
                guessed = []
        if guessed:
            _guessed_run(layer, functions, moved, starts, warm_up, keys, name, before, guessed, group)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[moved])
    filtered = da.Array(graph, name, chunks=moved.chunks, dtype=dtype,
                        meta=np.empty((0,) * moved.ndim, dtype))
    if filtered.chunks != given:
        filtered = filtered.rechunk(given)
    return filtered if first else da.moveaxis(filtered, 0, axis)


def _warm_pieces(moved: da.Array, starts: list[int], warm_up: int, i: int, group: tuple) -> list:
    """The input before time chunk i of a channel group that its guess
    starts from, in time order: [input chunk, first row, end row] each. The
    slices are taken inside the task that reads them: a task each would be
    a wait for the scheduler more before every guess."""
    first = max(0, starts[i] - warm_up)
    return [[(moved.name, j, *group), max(first, starts[j]) - starts[j], starts[j + 1] - starts[j]]
            for j in range(i) if max(first, starts[j]) < starts[j + 1]]


def _guessed_run(layer: dict, functions: dict, moved: da.Array, starts: list[int], warm_up: int,
                 keys: dict, name: str, truth, run: list[int], group: tuple) -> tuple:
    """Consecutive time chunks ``run`` of a channel group, guessed side by
    side and settled at once: one task makes every chunk's guessed start
    (their warm-ups as columns of one call), the chunks' guessed runs wait
    for nothing else, and one task settles every boundary from ``truth`` (the
    state before the first) in order, from the small start and final states
    where the guesses were right; each chunk's output is then its guessed
    run with the outputs filtered again in front, made side by side. Returns
    what gives the state after the run: taken inside the task that needs it,
    as a task between two would make each wait for the scheduler twice."""
    channels = math.prod(c[g] for c, g in zip(moved.chunks[1:], group))
    warm = (keys["warm-starts"], run[0], *group)
    layer[warm] = (functions["starts"], [_warm_pieces(moved, starts, warm_up, i, group) for i in run],
                   channels)
    for k, i in enumerate(run):
        layer[(keys["guess"], i, *group)] = (functions["guess"], warm, k, (moved.name, i, *group))
        layer[(keys["guessed"], i, *group)] = (operator.getitem, (keys["guess"], i, *group), 1)
    settled = (keys["settle"], run[0], *group)
    layer[settled] = (functions["settle"], truth, warm, [(keys["guessed"], i, *group) for i in run],
                      [(moved.name, i, *group) for i in run])
    for k, i in enumerate(run):
        shape = (starts[i + 1] - starts[i], *(c[g] for c, g in zip(moved.chunks[1:], group)))
        layer[(name, i, *group)] = (speculation.join, (operator.getitem, (keys["guess"], i, *group), 0),
                                    settled, k, shape)
    return (operator.getitem, settled, 1)


def lfilter(b, a, x, axis: int = -1, *, strict: bool = False, profile: str | None = None,
            post_shift: int | None = None) -> da.Array:
    """:func:`sfilter.lfilter` on a dask array, from rest, chunk by chunk.

    Returns a dask array of the shape and chunks of ``x``, float32 (complex64
    when b, a or x is complex). The dtype rules of :func:`sfilter.call` apply
    to b and a at once and to each chunk when it is computed (rounded to
    nearest, or with ``strict=True`` a chunk float32 cannot hold exactly fails
    the compute with TypeError).

    Chunks of different channels run in parallel. The time chunks of one
    group of channels run side by side too, each from a guessed starting
    state (the state a stretch of samples before it reaches from rest, its
    length measured from the coefficients when the graph is made); one task
    per run of up to 64 boundaries checks every guess in order, bit for bit, against the true states, and
    filters a chunk again from the true state only as far as its guess was
    wrong, and the chunks' outputs are then made side by side. A filter whose runs from different
    states never meet (poles on or next to the unit circle), chunks too
    short for the guesses to pay, more than 4 channel groups (which keep
    the workers busy by themselves) and one time chunk are filtered as
    before: each chunk waits for the state after the chunk before it. Channel
    chunks (of a 2-d array) that are not whole lanes of 8 channels, the
    width the vector paths fill, are merged into ones that are for the
    filtering and cut back in the result; chunks of 8 or 16 channels use the
    most workers.

    An unstable filter warns (:class:`sfilter.StabilityWarning`) here, when
    the graph is made; its outputs, computed later, are not counted.

    ``profile`` and ``post_shift`` are those of :func:`sfilter.lfilter`; a
    profile's time chunks but the last must keep its block rule.
    """
    if profile is not None:
        return dask_filter(profile, b, a, None, x, axis, post_shift)
    return _filter_along(sections_of(b, a, None, strict), x, axis, strict, "lfilter")


def sosfilt(sos, x, axis: int = -1, *, strict: bool = False, profile: str | None = None,
            post_shift: int | None = None) -> da.Array:
    """:func:`sfilter.sosfilt` on a dask array: each chunk runs every section in order.

    Chunked and scheduled as :func:`lfilter`; the result is, bit for bit,
    that of :func:`sfilter.sosfilt` over the whole array.
    """
    if profile is not None:
        return dask_filter(profile, None, None, sos, x, axis, post_shift)
    return _filter_along(sections_of(None, None, sos, strict), x, axis, strict, "sosfilt")
