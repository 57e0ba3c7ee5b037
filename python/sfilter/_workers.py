"""One filtering split over threads by channel groups.

Channels are independent and every group starts from the same positions, so
a signal filtered as several groups of channels, each group its own chain of
plug-in calls with its own columns of the histories, gives the bits of one
call over all channels. The calls release the GIL and run side by side.

The rule that cuts a call (how many threads, which channels each, blocks of
how many rows) is the engine's, the command line's too
(engine/calls/channel_split.h), read through ``_host``.
"""

from __future__ import annotations

import functools
import os

import numpy as np

from . import _host
from ._plugin import plugin

#: Channels the kernels filter side by side in one register of lanes.
LANE_WIDTH = _host.LANE_CHANNELS

#: Calls of fewer samples (x channels) than this run as they are when
#: ``workers`` is None or 1: neither threads nor blocks would pay.
SMALLEST_SPLIT_CALL = 8192


def block_rows(groups: int, width: int, complex_signal: bool = False) -> int:
    """Rows per plug-in call of a group ``width`` channels wide of a call
    split into ``groups`` groups."""
    return _host.block_rows(groups, width, complex_signal)


@functools.cache
def _cores_of(pid: int) -> int:
    return _host.usable_processors()


def cores() -> int:
    """The processors this process may use: its affinity mask's and its
    cgroup's CPU quota's, the fewer (asked once per process)."""
    return _cores_of(os.getpid())


def worker_count(workers, channels: int, samples: int) -> int:
    """The most threads a call of ``samples`` (samples x channels, all
    channels together) over ``channels`` runs on.

    ``workers`` follows scipy.fft: a positive count, or a negative one
    counting back from every usable processor (-1 all of them, -2 all but
    one, ...); None: every usable processor at most, the split rule taking
    as many as the call's work pays for (see call_split). Never more
    threads than channels.
    """
    available = cores()
    if workers is None:
        wanted = available
    else:
        if isinstance(workers, bool) or not isinstance(workers, (int, np.integer)):
            raise TypeError(f"workers must be an int or None, got {workers!r}")
        workers = int(workers)
        if workers == 0:
            raise ValueError("workers must not be 0")
        wanted = workers if workers > 0 else available + 1 + workers
        if wanted <= 0:
            raise ValueError(f"workers = {workers} asks for fewer than one of the {available} cores")
    return max(1, min(wanted, channels))


def channel_groups(x, b, a, input_history, output_history, workers: int,
                   chosen: bool = False) -> list[tuple[int, int]]:
    """[first, end) channel ranges of a call on these arrays over at most
    ``workers`` threads; with ``chosen``, as many as its work pays for."""
    # The arrays are converted ones (float32 or complex64): their kind says it,
    # for less than np.iscomplexobj costs a call that the rule leaves whole.
    complex_call = any(v.dtype.kind == "c" for v in (b, a, x, input_history, output_history))
    side_by_side = not complex_call and b.size <= 3 and a.size in (2, 3)
    return _host.channel_groups(x.shape[0], x.shape[1], [b.size + a.size], complex_call,
                                workers, chosen, side_by_side)


def lane_chunks(chunks: tuple[int, ...]) -> tuple[int, ...]:
    """Channel chunks (of a dask array) as whole lanes: the chunks given when
    every one but the last is a multiple of LANE_WIDTH, else chunks of the
    widest given rounded up to one, the last taking what is left."""
    if all(c % LANE_WIDTH == 0 for c in chunks[:-1]):
        return tuple(chunks)
    width = -(-max(chunks) // LANE_WIDTH) * LANE_WIDTH
    total = sum(chunks)
    return (width,) * (total // width) + ((total % width,) if total % width else ())


def splittable(x, input_history, output_history) -> bool:
    """Whether a call on these arrays can be split by channels: a 2-d signal
    of one channel or more whose histories are 2-d with one column per
    channel (other shapes have rules of their own that only the whole call
    keeps)."""
    return (x.ndim == 2 and x.shape[1] > 0 and input_history.ndim == 2 and output_history.ndim == 2
            and input_history.shape[1] == x.shape[1] and output_history.shape[1] == x.shape[1])


def call_split(b, a, x, input_history, output_history, p, q, workers: int, chosen: bool = False,
               asked=1):
    """The five outputs of the call ``(b, a, x, input_history,
    output_history, p, q)`` made as plug-in calls over channel groups at
    once (channel_groups), each group in blocks of rows (block_rows): bit for
    bit those of one call. A group that leaves the lanes of its share of the
    ``workers`` threads idle (one or two channels) is filtered along its
    length instead, chunks of it side by side, when the filter converges
    (engine/calls/speculative_calls.h), on as many threads as ``asked``
    (the caller's ``workers``, which worker_count caps at the channels)
    gives it. Raises CallRefused when a group's call is refused."""
    groups = channel_groups(x, b, a, input_history, output_history, workers, chosen)
    widest = max(end - first for first, end in groups)
    usable = max(workers, worker_count(asked, 1 << 62, 0))
    threads = usable // len(groups)
    along = _host.speculation_pays(x.shape[0], widest, max(1, threads), row_work(b, a, x))
    # Groups of whole lanes that leave threads idle are cut along their length too.
    beyond = _host.threads_beyond_groups(x.shape[0], widest, len(groups), usable) > 1
    if (chosen and not along and len(groups) == 1
            and x.shape[0] <= block_rows(1, x.shape[1], np.iscomplexobj(x))):
        # The rule took one thread and one block: the plain call, without a runner.
        return plugin().call((b, a, x, input_history, output_history, p, q), 5)
    return plugin().call_split((b, a, x, input_history, output_history, p, q), groups,
                               block_rows(len(groups), widest, np.iscomplexobj(x)),
                               max(1, threads) * len(groups) if along else usable if beyond else 0)


def row_work(b, a, x) -> int:
    """Multiply-adds of one channel's sample of a call through ``b`` and
    ``a`` (the engine's measure, which the rule weighs speculation by)."""
    return _host.row_work([b.size + a.size], any(v.dtype.kind == "c" for v in (b, a, x)))


def worth_splitting(x, workers: int, work: int) -> bool:
    """Whether a call on one thread gains from blocks of rows, or from
    chunks of its rows side by side in lanes: when it has more rows than one
    block, or few channels over rows long enough for their ``work``
    multiply-adds a row of a channel (row_work)."""
    return (workers > 1 or x.shape[0] > block_rows(1, x.shape[1], np.iscomplexobj(x))
            or (x.ndim == 2 and _host.speculation_pays(x.shape[0], x.shape[1], workers, work)))
