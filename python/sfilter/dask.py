"""Filtering dask arrays: channel groups in parallel, time chunks in order.

``lfilter(b, a, x, axis=-1)`` and ``sosfilt(sos, x, axis=-1)`` take a dask
array and the arguments of :func:`sfilter.lfilter` and
:func:`sfilter.sosfilt`. Every 1-d slice along ``axis`` is one channel; a
chunk of the array covers a stretch of time for a group of channels. Each
chunk is one plug-in call per section. The state a chunk ends with is a task
of its own, and the chunk after it in time (same channels) takes that state
as input, so each channel group runs its time chunks in order while the
groups run side by side -- the plug-in shares nothing between calls. Only the
small state moves from task to task: a distributed scheduler ships it
between workers and keeps each output chunk where it was made. The result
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

from ._call import cascade_call
from ._dtypes import COMPLEX64, FLOAT32, as_single
from ._paths import SPLIT, plan
from ._profiles import dask_filter
from ._sections import run_cascade, sections_of
from ._state import SectionState, fields
from ._workers import lane_chunks

__all__ = ["lfilter", "sosfilt"]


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
        sections = tuple(SectionState.at_rest(b, a, columns.shape[1]) for b, a in coefficients)
    if plan(1, columns.size, len(sections)) is not SPLIT:
        # A small chunk: its sections' calls in the native module.
        y, after = cascade_call()([fields(section) for section in sections], columns)
        if len(after) == len(sections):
            return y.reshape(x.shape), tuple(SectionState._unchecked(*f) for f in after)
    y, after = run_cascade(sections, columns, 1)
    return y.reshape(x.shape), after


def _filter_along(coefficients, x, axis: int, strict: bool, label: str) -> da.Array:
    x = da.asarray(x)
    if x.ndim == 0:
        raise ValueError("x must have at least one dimension")
    if x.dtype.kind not in "biufc":
        raise TypeError(f"x has dtype {x.dtype}; the filter takes real or complex numbers")
    complex_out = x.dtype.kind == "c" or any(
        b.dtype == COMPLEX64 or a.dtype == COMPLEX64 for b, a in coefficients)
    dtype = COMPLEX64 if complex_out else FLOAT32
    moved = da.moveaxis(x, axis, 0)
    given = moved.chunks
    if moved.ndim == 2:
        # Channel chunks as whole lanes (a call on 4 channels takes as long
        # as one on 8); the result is cut back into the chunks given.
        moved = moved.rechunk({1: lane_chunks(moved.chunks[1])})

    token = tokenize(moved, [(b.tobytes(), b.dtype.str, a.tobytes(), a.dtype.str) for b, a in coefficients],
                     strict)
    name = f"sfilter-{label}-{token}"
    step = f"sfilter-{label}-step-{token}"
    state = f"sfilter-{label}-state-{token}"
    time_chunks = len(moved.chunks[0])
    # The coefficients ride in the function, where dask does not look for keys.
    run = functools.partial(_filter_chunk, coefficients, strict=strict)
    layer = {}
    for group in itertools.product(*(range(len(c)) for c in moved.chunks[1:])):
        for i in range(time_chunks):
            before = (state, i - 1, *group) if i > 0 else None
            layer[(step, i, *group)] = (run, (moved.name, i, *group), before)
            layer[(name, i, *group)] = (operator.getitem, (step, i, *group), 0)
            layer[(state, i, *group)] = (operator.getitem, (step, i, *group), 1)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[moved])
    filtered = da.Array(graph, name, chunks=moved.chunks, dtype=dtype,
                        meta=np.empty((0,) * moved.ndim, dtype))
    if filtered.chunks != given:
        filtered = filtered.rechunk(given)
    return da.moveaxis(filtered, 0, axis)


def lfilter(b, a, x, axis: int = -1, *, strict: bool = False, profile: str | None = None,
            post_shift: int | None = None) -> da.Array:
    """:func:`sfilter.lfilter` on a dask array, from rest, chunk by chunk.

    Returns a dask array of the shape and chunks of ``x``, float32 (complex64
    when b, a or x is complex). The dtype rules of :func:`sfilter.call` apply
    to b and a at once and to each chunk when it is computed (rounded to
    nearest, or with ``strict=True`` a chunk float32 cannot hold exactly fails
    the compute with TypeError).

    Each output chunk depends on its input chunk and on the state task after
    the chunk before it in time: chunks of different channels run in
    parallel, the time chunks of one group of channels in order. Channel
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
