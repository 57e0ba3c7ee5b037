"""Filtering dask arrays: channel groups in parallel, time chunks in order.

A dask array of samples x channels, chunked along both axes, is filtered
chunk by chunk. Each chunk is one plug-in call. The state a chunk ends with
is a task of its own, and the chunk after it in time (same channels) takes
that state as input, so each channel group runs its time chunks in order
while the groups run side by side -- the plug-in shares nothing between
calls. Only the small state moves from task to task: a distributed
scheduler ships it between workers and keeps each output chunk where it was
made. The result is, bit for bit, that of one call over the whole array.

The graph is plain dask: it runs on the default threaded scheduler (the
calls release the GIL) or, unchanged, on a distributed cluster once a
``dask.distributed.Client`` is connected.
"""

from __future__ import annotations

import operator

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from ._call import call_converted
from ._workers import lane_chunks
from ._dtypes import COMPLEX64, FLOAT32, as_coefficients, as_columns
from ._stability import warn_if_unstable
from .streaming import State

__all__ = ["filter"]


def _filter_chunk(b: np.ndarray, a: np.ndarray, chunk, state: State | None, cast: bool):
    """One time chunk of one channel group: its output and the state after it."""
    x = as_columns(chunk, "chunk", cast)
    columns = x.reshape(x.shape[0], -1) if x.ndim == 1 else x
    if state is None:
        state = State.at_rest(b.size, a.size, columns.shape[1])
    result = call_converted(b, a, columns, state.input_history, state.output_history,
                            float(state.input_position),
                            float(state.output_position))
    after = State(result.input_history, result.output_history,
                  int(result.input_position), int(result.output_position))
    return result.y.reshape(x.shape), after


def filter(array, b, a, *, cast: bool = False) -> da.Array:
    """Filters a dask array of samples (axis 0) x channels (axis 1), or a 1-d one-channel array.

    Returns a dask array of the same shape and chunks, float32 (complex64
    when b, a or the array is complex). Channel chunks that are not whole
    lanes of 8 channels (the width the filter's vector paths fill) are
    merged into chunks that are for the filtering, as a call on 4 channels
    takes as long as one on 8, and the result is cut back into the given
    chunks (views, where the given chunks divide the merged ones). The dtype rules of
    :func:`sfilter.call` apply to b and a at once and to each chunk when it
    is computed; a chunk that float32 cannot hold exactly fails the compute
    with TypeError unless ``cast=True``.

    Each output chunk (i, j) depends on the input chunks (i, j') of its
    lane group j' (j alone when the channel chunks are whole lanes) and on
    the state task after time chunk i-1 of that group: different groups run
    in parallel, the time chunks of one group in order. Chunks of 8 channels, or 16, use the most workers; each chunk
    is filtered in cache-sized blocks of samples, so long time chunks cost
    nothing.
    """
    b = as_coefficients(b, "b", cast)
    a = as_coefficients(a, "a", cast)
    warn_if_unstable(b, a)
    array = da.asarray(array)
    if array.ndim not in (1, 2):
        raise ValueError(f"the array must be 1-d or 2-d (samples x channels), got shape {array.shape}")
    if array.dtype.kind not in "biufc":
        raise TypeError(f"the array has dtype {array.dtype}; the filter takes real or complex numbers")
    complex_out = "c" in (array.dtype.kind, b.dtype.kind, a.dtype.kind)
    dtype = COMPLEX64 if complex_out else FLOAT32
    given = array.chunks
    if array.ndim == 2:
        array = array.rechunk({1: lane_chunks(array.chunks[1])})

    token = tokenize(array, b, a, cast)
    name = f"sfilter-{token}"
    step = f"sfilter-step-{token}"
    state = f"sfilter-state-{token}"
    time_chunks = len(array.chunks[0])
    channel_groups = len(array.chunks[1]) if array.ndim == 2 else 1

    layer = {}
    for j in range(channel_groups):
        for i in range(time_chunks):
            index = (i, j) if array.ndim == 2 else (i,)
            before = (state, i - 1, j) if i > 0 else None
            layer[(step, i, j)] = (_filter_chunk, b, a, (array.name, *index), before, cast)
            layer[(name, *index)] = (operator.getitem, (step, i, j), 0)
            layer[(state, i, j)] = (operator.getitem, (step, i, j), 1)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=[array])
    filtered = da.Array(graph, name, chunks=array.chunks, dtype=dtype,
                        meta=np.empty((0,) * array.ndim, dtype))
    return filtered if filtered.chunks == given else filtered.rechunk(given)
