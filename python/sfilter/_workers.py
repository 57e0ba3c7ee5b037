"""One filtering split over threads by channel groups.

Channels are independent and every group starts from the same positions, so
a signal filtered as several groups of channels, each group its own plug-in
call with its own columns of the histories, gives the bits of one call over
all channels. The calls release the GIL and run side by side.

Groups are whole multiples of the lane width (8 channels, the widest lanes
the kernels fill): a group of fewer channels would run at the lanes' latency
bound for only a part of their width.
"""

from __future__ import annotations

import os

import numpy as np

from ._plugin import plugin

#: Channels the kernels filter side by side in one group of lanes.
LANE_WIDTH = 8
#: The least work (samples x channels) worth a thread of its own when
#: ``workers`` is left to choose: about a third of a millisecond of filtering.
AUTO_SAMPLES_PER_WORKER = 1 << 18

#: Rows of one plug-in call when a call is split: its buffers stay in the
#: core's cache from one step to the next (measured fastest here).
SPLIT_BLOCK_ROWS = 2048


def cores() -> int:
    """The cores this process may run on."""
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
    one. Never more threads than groups of LANE_WIDTH channels.
    """
    available = cores()
    if workers is None:
        wanted = max(1, min(available, samples // AUTO_SAMPLES_PER_WORKER))
    else:
        if isinstance(workers, bool) or not isinstance(workers, (int, np.integer)):
            raise TypeError(f"workers must be an int or None, got {workers!r}")
        workers = int(workers)
        if workers == 0:
            raise ValueError("workers must not be 0")
        wanted = workers if workers > 0 else available + 1 + workers
        if wanted <= 0:
            raise ValueError(f"workers = {workers} asks for fewer than one of the {available} cores")
    lane_groups = -(-channels // LANE_WIDTH)
    return max(1, min(wanted, lane_groups))


def channel_groups(channels: int, workers: int) -> list[tuple[int, int]]:
    """[first, end) channel ranges, ``workers`` of them (or fewer), each a
    multiple of LANE_WIDTH wide but the last, their widths as even as that allows."""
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


def splittable(x, input_history, output_history) -> bool:
    """Whether a call on these arrays can be split by channels: a 2-d signal
    whose histories are 2-d with one column per channel (other shapes have
    rules of their own that only the whole call keeps)."""
    return (x.ndim == 2 and input_history.ndim == 2 and output_history.ndim == 2
            and input_history.shape[1] == x.shape[1] and output_history.shape[1] == x.shape[1])


def call_split(b, a, x, input_history, output_history, p, q, workers: int):
    """The five outputs of the call ``(b, a, x, input_history,
    output_history, p, q)`` made as plug-in calls over ``workers`` channel
    groups at once, each group in blocks of SPLIT_BLOCK_ROWS samples: bit
    for bit those of one call. Raises CallRefused when a group's call is
    refused."""
    groups = channel_groups(x.shape[1], workers)
    return plugin().call_split((b, a, x, input_history, output_history, p, q), groups,
                               SPLIT_BLOCK_ROWS)
