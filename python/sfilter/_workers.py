"""One filtering split over threads by channel groups.

Channels are independent and every group starts from the same positions, so
a signal filtered as several groups of channels, each group its own plug-in
call with its own columns of the histories, gives the bits of one call over
all channels. The calls release the GIL and run side by side.

A thread's time is set by the chain of dependent operations of each sample,
which a group of channels in lanes shares: eight channels in one register of
lanes take about as long as one channel, sixteen in two registers not much
longer. So groups are whole multiples of the lane width (8 channels, the
widest lanes the kernels fill) when there are enough channels for every
thread to have a lane group or more. With fewer, the channels are spread
evenly over the threads, narrower groups each on a core of its own: a
thread's chain then covers fewer samples of its own making (16 complex
channels finish sooner one or two a thread than in two groups of 8). Real
filters of third order and up keep whole lanes whenever channels outnumber
threads (prefers_whole_lanes): their lanes cost little beside their long
chains, and waking fewer threads costs less.
"""

from __future__ import annotations

import functools
import os

import numpy as np

from ._plugin import plugin

#: Channels the kernels filter side by side in one group of lanes.
LANE_WIDTH = 8
#: The least work (samples x channels) worth a thread of its own when
#: ``workers`` is left to choose: about a third of a millisecond of filtering.
AUTO_SAMPLES_PER_WORKER = 1 << 18
#: Calls of at least this many samples per channel take every core when
#: ``workers`` is left to choose: each thread's chain of that many steps
#: takes a few hundred microseconds or more, whatever its channels.
AUTO_ROWS_FOR_EVERY_CORE = 1 << 16

#: Rows of one plug-in call when a call is split over several groups, and
#: over one: the buffers of a call stay in the core's caches from one step to
#: the next instead of streaming through memory. Much longer blocks of many
#: channels (64 x 8192, four buffers of 2 MiB) overflow a core's cache.
SPLIT_BLOCK_ROWS = 4096
ALONE_BLOCK_ROWS = 1024
#: A group filtered alone gets blocks of at least this many samples, so that
#: a narrow one does not pay a call's fixed cost too often.
ALONE_BLOCK_SAMPLES = 1 << 17


#: Calls of fewer samples (x channels) than this run as they are when
#: ``workers`` is None or 1: neither threads nor blocks would pay.
SMALLEST_SPLIT_CALL = 8192


def block_rows(groups: int, channels: int, complex_signal: bool = False) -> int:
    """Rows per plug-in call of a call split into ``groups`` groups."""
    if groups == 1:
        return max(ALONE_BLOCK_ROWS, ALONE_BLOCK_SAMPLES // max(channels, 1))
    if groups == channels and not complex_signal:
        # One real channel a group: its blocks are read and written in place.
        return ALONE_BLOCK_SAMPLES
    return SPLIT_BLOCK_ROWS


@functools.cache
def cores() -> int:
    """The cores this process may run on (asked once: it costs a system call)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def worker_count(workers, channels: int, samples: int) -> int:
    """How many threads a call of ``samples`` (samples x channels, all
    channels together) over ``channels`` runs on.

    ``workers`` follows scipy.fft: a positive count, or a negative one
    counting back from every core (-1 all of them, -2 all but one, ...);
    None chooses every core for a large call and one thread for a small
    one. Never more threads than channels.
    """
    available = cores()
    if workers is None:
        wanted = max(1, min(available, samples // AUTO_SAMPLES_PER_WORKER))
        if channels > 0 and samples // channels >= AUTO_ROWS_FOR_EVERY_CORE:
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


#: Real filters with this many denominator coefficients or more (third
#: order and up) put channels in groups of whole lanes whenever there are
#: more channels than threads (see prefers_whole_lanes).
WHOLE_LANES_FROM_DENOMINATOR = 4


def prefers_whole_lanes(b, a, x, input_history, output_history) -> bool:
    """Whether a call whose channels outnumber its threads goes in groups of
    whole lanes rather than spread evenly: real filters of third order and
    up. Their chain per sample is long enough that a group of 8 channels in
    lanes takes little longer than a narrower one, and fewer threads mean
    fewer to wake, each wake costing the caller time and the woken thread
    more before it runs. A biquad's chain is short and its lanes cost more
    than spreading, and so do complex ones'."""
    return (a.size >= WHOLE_LANES_FROM_DENOMINATOR
            and not any(np.iscomplexobj(v) for v in (b, a, x, input_history, output_history)))


def channel_groups(channels: int, workers: int, whole_lanes: bool = False) -> list[tuple[int, int]]:
    """[first, end) channel ranges, ``workers`` of them (or fewer): each a
    multiple of LANE_WIDTH wide but the last, their widths as even as that
    allows, when there are LANE_WIDTH channels or more for every worker, or
    with ``whole_lanes`` more channels than workers; else as even as they
    can be."""
    if channels < LANE_WIDTH * workers and not (whole_lanes and channels > workers):
        groups = min(workers, channels)
        return [(channels * g // groups, channels * (g + 1) // groups) for g in range(groups)]
    lanes = -(-channels // LANE_WIDTH)
    groups = min(workers, lanes)
    ranges = []
    first = 0
    for g in range(groups):
        width = (lanes // groups + (1 if g < lanes % groups else 0)) * LANE_WIDTH
        end = min(channels, first + width)
        ranges.append((first, end))
        first = end
    return ranges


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


def call_split(b, a, x, input_history, output_history, p, q, workers: int):
    """The five outputs of the call ``(b, a, x, input_history,
    output_history, p, q)`` made as plug-in calls over ``workers`` channel
    groups at once, each group in blocks of rows (block_rows): bit for bit
    those of one call. Raises CallRefused when a group's call is refused."""
    groups = channel_groups(x.shape[1], workers,
                            prefers_whole_lanes(b, a, x, input_history, output_history))
    return plugin().call_split((b, a, x, input_history, output_history, p, q), groups,
                               block_rows(len(groups), x.shape[1], np.iscomplexobj(x)))


def worth_splitting(x, workers: int) -> bool:
    """Whether a call on one thread gains from blocks of rows: when it has
    more rows than one block."""
    return workers > 1 or x.shape[0] > block_rows(1, x.shape[1], np.iscomplexobj(x))
