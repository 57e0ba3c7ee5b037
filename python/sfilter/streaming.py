"""Filtering a signal block by block."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np

from ._call import call_converted
from ._dtypes import FLOAT32, as_coefficients, as_columns, as_position
from ._stability import warn_if_unstable


@dataclass(frozen=True)
class State:
    """Where a filter stands between two blocks: what the next call continues from.

    ``input_history`` (nb rows x channels) and ``output_history`` (na-1 rows
    x channels) are float32, or complex64 once anything complex has passed;
    the positions are the rows the next input and output go to.
    """

    input_history: np.ndarray
    output_history: np.ndarray
    input_position: int
    output_position: int

    @classmethod
    def at_rest(cls, nb: int, na: int, channels: int) -> State:
        """The state before any sample: all zeros."""
        return cls(
            np.zeros((nb, channels), FLOAT32, order="F"),
            np.zeros((max(na - 1, 0), channels), FLOAT32, order="F"),
            0,
            0,
        )

    @property
    def channels(self) -> int:
        return self.input_history.shape[1]

    def copy(self) -> State:
        return State(self.input_history.copy(order="F"), self.output_history.copy(order="F"),
                     self.input_position, self.output_position)


class Filter:
    """A filter that keeps its state from one block to the next.

    ``process`` filters a block and remembers where it ended, so filtering
    a signal in blocks of any sizes gives, bit for bit, what one call over
    the whole signal gives::

        f = sfilter.Filter(b, a, channels=2)
        for block in blocks:            # each samples x 2
            out = f.process(block)

    Blocks are 1-d when the filter has one channel, or samples x channels.
    The dtype rules of :func:`sfilter.call` apply to b, a and every block
    (``cast=True`` rounds instead of refusing). The output is float32, or
    complex64 when b, a, the block or the state so far is complex.

    A Filter is not safe to use from several threads at once; filters are
    independent of each other.
    """

    def __init__(self, b, a, channels: int = 1, *, cast: bool = False):
        self._b = as_coefficients(b, "b", cast)
        self._a = as_coefficients(a, "a", cast)
        warn_if_unstable(self._b, self._a)
        channels = int(channels)
        if channels < 0:
            raise ValueError(f"channels must be at least 0, got {channels}")
        self._channels = channels
        self._cast = cast
        self.reset()
        self._check()

    @classmethod
    def from_state(cls, b, a, state: State, *, cast: bool = False) -> Filter:
        """A filter that goes on from ``state`` (from :attr:`state`, or
        :func:`sfilter.lfilter` with ``return_state=True``)."""
        filt = cls.__new__(cls)
        filt._b = as_coefficients(b, "b", cast)
        filt._a = as_coefficients(a, "a", cast)
        warn_if_unstable(filt._b, filt._a)
        filt._cast = cast
        input_history = _as_history(state.input_history, "state.input_history", cast)
        output_history = _as_history(state.output_history, "state.output_history", cast)
        filt._channels = input_history.shape[1]
        if output_history.shape[1] != filt._channels:
            raise ValueError(
                f"state.input_history has {filt._channels} channels "
                f"but state.output_history has {output_history.shape[1]}"
            )
        filt._state = State(input_history.copy(order="F"), output_history.copy(order="F"),
                            _position(state.input_position, "state.input_position", cast),
                            _position(state.output_position, "state.output_position", cast))
        filt._check()
        return filt

    @property
    def b(self) -> np.ndarray:
        return self._b.copy()

    @property
    def a(self) -> np.ndarray:
        return self._a.copy()

    @property
    def channels(self) -> int:
        return self._channels

    @property
    def state(self) -> State:
        """A copy of the state the next block continues from."""
        return self._state.copy()

    def reset(self) -> None:
        """Back to rest, as if no sample had been filtered."""
        self._state = State.at_rest(self._b.size, self._a.size, self._channels)

    def _check(self) -> None:
        """Has the plug-in judge the coefficients and the state now, not at the
        first block: one sample per channel through a throw-away call."""
        self._run(np.zeros((1, self._channels), FLOAT32))

    def _run(self, x: np.ndarray, workers=1):
        s = self._state
        return call_converted(self._b, self._a, x, s.input_history, s.output_history,
                              float(s.input_position),
                              float(s.output_position), workers)

    def process(self, block, *, cast: bool | None = None, workers=None) -> np.ndarray:
        """Filters one block and keeps the state; returns the block's output, shaped as the block.

        ``workers`` is that of :func:`sfilter.call`: by default every core
        for a large block, one thread for a small one; the output and the
        state do not depend on it."""
        x = as_columns(block, "block", self._cast if cast is None else cast)
        if x.ndim == 1 and self._channels != 1:
            raise ValueError(f"a 1-d block is one channel; this filter has {self._channels}")
        if x.ndim == 2 and x.shape[1] != self._channels:
            raise ValueError(f"the block has {x.shape[1]} channels; this filter has {self._channels}")
        result = self._run(x, workers)
        self._state = State(result.input_history, result.output_history,
                            int(result.input_position), int(result.output_position))
        return result.y


def _as_history(value, name: str, cast: bool) -> np.ndarray:
    history = as_columns(value, name, cast)
    return history.reshape(-1, 1) if history.ndim == 1 else history


def _position(value, name: str, cast: bool) -> int:
    position = float(as_position(value, name, cast))
    if not math.isfinite(position) or position != int(position):
        raise ValueError(f"{name} must be a whole number, got {value!r}")
    return int(position)
