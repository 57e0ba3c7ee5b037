"""Filtering a signal block by block."""

from __future__ import annotations

import math

import numpy as np
from numpy.typing import ArrayLike

from . import _call
from ._call import cascade_call
from ._dtypes import COMPLEX64, as_single
from ._paths import SPLIT, plan
from ._sections import check_fits, run_sections, sections_of, warn_about, warn_non_finite
from ._state import SectionState, State, fields, zero_histories
from ._workers import SMALLEST_SPLIT_CALL
from ._profiles import ProfileFilter, is_profile_state


class Filter:
    """A filter that keeps its state from one block to the next.

    ``process`` filters a block and remembers where it ended, so filtering
    a signal in blocks of any sizes gives, bit for bit, what one call over
    the whole signal gives::

        f = sfilter.Filter(b, a, channels=2)
        for block in blocks:            # each 2 x samples (axis=-1)
            out = f.process(block)

    The coefficients are ``b`` and ``a``, or ``sos`` (sections x 6, as
    ``scipy.signal`` makes them): a cascade, each section one plug-in call
    per block, each one's output the next one's input.

    Each 1-d slice of a block along ``axis`` (the last, as in
    :func:`sfilter.lfilter`, unless given) is one channel; the other axes
    hold ``channels`` channels in all (C order). A one-channel filter takes
    1-d blocks.

    ``state`` (a :class:`State`, from :attr:`state`, :func:`sfilter.lfilter`
    with ``return_state=True``, :func:`sfilter.state_from_past`,
    :func:`sfilter.steady_state` or :meth:`State.load`) starts the filter
    there instead of at rest; it carries its coefficients, so ``Filter(state=s)``
    needs no others, and coefficients given with it must be the state's.

    The dtype rules of :func:`sfilter.call` apply to the coefficients and to
    every block: rounded to nearest float32, or refused with ``strict=True``.
    :attr:`coefficients` are the values used. The output is float32, or
    complex64 when a coefficient, the block or the state so far is complex.

    ``profile=NAME`` (with ``post_shift=`` for fixed point) makes a filter
    through a kernel profile instead, :class:`sfilter.ProfileFilter`.

    A Filter is not safe to use from several threads at once; filters are
    independent of each other.
    """

    def __new__(cls, *args, profile: str | None = None, **kwargs):
        # A profile, or a profile's state, makes the profile's filter.
        if profile is not None or is_profile_state(kwargs.get("state")):
            return ProfileFilter(*args, profile=profile, **kwargs)
        return super().__new__(cls)

    def __init__(self, b=None, a=None, *, sos=None, channels: int | None = None, axis: int = -1,
                 state: State | None = None, strict: bool = False, profile: None = None):
        if state is not None and not isinstance(state, State):
            raise TypeError(f"state must be an sfilter.State, not {type(state).__name__}")
        if b is None and sos is None and state is not None:
            self._coefficients = tuple((s.b, s.a) for s in state.sections)
        else:
            # Copies: b and a may be the caller's arrays.
            self._coefficients = tuple((b.copy(), a.copy())
                                       for b, a in sections_of(b, a, sos, strict, warn=False))
        # A filter that warns here has each block's outputs counted.
        self._unstable = warn_about(self._coefficients)
        if channels is None:
            channels = 1 if state is None else state.channels
        channels = int(channels)
        if channels < 1:
            raise ValueError(f"channels must be at least 1, got {channels}")
        if state is not None:
            check_fits(state, self._coefficients)
            if state.channels != channels:
                raise ValueError(f"the state has {state.channels} channels; channels={channels} was given")
        self._channels = channels
        self._count = len(self._coefficients)  # sections, asked by every block
        self._axis = int(axis)
        self._strict = strict
        self._start = state.copy() if state is not None else None
        self.reset()

    @classmethod
    def from_state(cls, state: State, *, axis: int = -1, strict: bool = False) -> Filter:
        """A filter that goes on from ``state`` with the coefficients it was made with."""
        return cls(state=state, axis=axis, strict=strict)

    @property
    def coefficients(self) -> tuple:
        """The ``(b, a)`` of each section, as the filter uses them: float32 or complex64."""
        return tuple((b.copy(), a.copy()) for b, a in self._coefficients)

    @property
    def channels(self) -> int:
        return self._channels

    @property
    def axis(self) -> int:
        return self._axis

    @property
    def state(self) -> State:
        """A copy of the state the next block continues from."""
        # The sections are kept as plain tuples between blocks; SectionState
        # checks and copies them here.
        return State(tuple(SectionState(*section) for section in self._sections), self._frames,
                     self._complex_signal)

    def reset(self) -> None:
        """Back to where the filter started: the state it was given, else rest."""
        # Nothing writes the arrays kept here (a call's outputs are arrays of
        # their own), so the start's and the shared zeros serve as they are.
        if self._start is not None:
            self._sections = [fields(section) for section in self._start.sections]
            self._frames = self._start.frames
            self._complex_signal = self._start.complex_signal
        else:
            self._sections = [(b, a, *zero_histories(b.size, a.size, self._channels), 0, 0)
                              for b, a in self._coefficients]
            self._frames = 0
            self._complex_signal = False

    def process(self, block: ArrayLike, *, strict: bool | None = None,
                workers: int | None = None) -> np.ndarray:
        """Filters one block and keeps the state; returns the block's output, shaped as the block.

        ``workers`` is that of :func:`sfilter.call`: by default every core
        for a large block, one thread for a small one; the output and the
        state do not depend on it. A filter that warned with
        :class:`sfilter.StabilityWarning` when it was made warns with
        :class:`sfilter.NonFiniteOutputWarning` for each block whose outputs
        are not all finite, counting them."""
        count = self._count
        if (type(block) is np.ndarray and block.ndim == 1 and self._channels == 1
                and plan(workers, 0, count) is not SPLIT):
            # A short 1-d block in the native module's calls, when they take
            # it as it is: nothing to convert, reshape or move. They judge
            # its size themselves.
            y, after = (_call._native_call or cascade_call())(self._sections, block)
            if len(after) == count:
                self._sections = after
                self._frames += block.shape[0]
                if block.dtype.kind == "c":  # complex64, as the native calls take no other
                    self._complex_signal = True
                if self._unstable:
                    warn_non_finite(y)
                return y
        x = as_single(block, "block", self._strict if strict is None else strict)
        if x.ndim == 0:
            raise ValueError("a block has at least one dimension")
        if x.ndim == 1:
            if self._channels != 1:
                raise ValueError(f"a 1-d block is one channel; this filter has {self._channels}")
            # A short block goes to the plug-in as it is; a long one as a
            # column, which can be filtered in blocks of rows.
            columns = x if x.shape[0] < SMALLEST_SPLIT_CALL else x.reshape(-1, 1)
        else:
            axis = self._axis if self._axis >= 0 else self._axis + x.ndim
            if not 0 <= axis < x.ndim:
                raise ValueError(f"axis={self._axis} is not an axis of a block of shape {x.shape}")
            found = math.prod(x.shape[:axis] + x.shape[axis + 1:])
            if found != self._channels:
                raise ValueError(
                    f"the block has shape {x.shape}: {found} channels along the axes other than "
                    f"axis={self._axis}; this filter has {self._channels} (pass axis= to say which "
                    "axis is time)")
            # Samples x channels, the channels in C order of the other axes; a
            # 2-d block needs no more than a transpose (a view).
            if x.ndim == 2:
                columns = x if axis == 0 else x.T
            else:
                moved = np.moveaxis(x, axis, -1)
                columns = moved.reshape(found, moved.shape[-1]).T
        y, self._sections = run_sections(self._sections, columns, workers)
        self._frames += columns.shape[0]
        if x.dtype == COMPLEX64:
            self._complex_signal = True
        if self._unstable:
            warn_non_finite(y)
        if x.ndim == 1:
            return y if y.ndim == 1 else y.reshape(x.shape)
        if x.ndim == 2:
            return y if axis == 0 else y.T
        moved_shape = x.shape[:axis] + x.shape[axis + 1:] + (x.shape[axis],)
        return np.moveaxis(y.T.reshape(moved_shape), -1, axis)
