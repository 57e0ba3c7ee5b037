"""Filtering through a kernel profile: a bit-exact model of an embedded DSP
library's biquad cascade (docs/profiles.md), in place of the plug-in.

``lfilter``, ``sosfilt``, ``Filter`` and ``sfilter.dask`` take
``profile=NAME`` (and ``post_shift=`` for the fixed-point profiles) and come
here. The coefficients are converted by the profile's own converter, and
the signal runs through the engine's profile runner
(engine/calls/profile_calls.h, the command line's too) through ``_host``.
Binary32 profiles take float32 samples (float64 rounded to nearest, as the
plug-in's path rounds them); q15 profiles take int16 arrays and give int16,
q31 ones int32, never scaled. Anything else is refused.
"""

from __future__ import annotations

import os
from dataclasses import dataclass

import numpy as np

from . import _host
from ._workers import cores

__all__ = ["ProfileFilter", "ProfileState", "profile_names"]

_TRAITS = {row["name"]: row for row in _host.profile_traits()}
_DTYPES = {"binary32": np.dtype(np.float32), "int16": np.dtype(np.int16),
           "int32": np.dtype(np.int32)}


def profile_names() -> tuple[str, ...]:
    """The kernel profiles' names, in the order docs/profiles.md gives them."""
    return tuple(_TRAITS)


def _traits(profile: str) -> dict:
    if not isinstance(profile, str) or profile not in _TRAITS:
        raise ValueError(f"profile {profile!r} is not one of {', '.join(_TRAITS)}")
    return _TRAITS[profile]


def dtype_of(profile: str) -> np.dtype:
    """The dtype of the profile's samples: float32, int16 or int32."""
    return _DTYPES[_traits(profile)["sample"]]


def _samples(profile: str, x) -> np.ndarray:
    """x as the profile takes it, or TypeError naming both."""
    x = np.asarray(x)
    takes = dtype_of(profile)
    if takes == np.float32 and x.dtype.kind == "f" and x.dtype.itemsize <= 8:
        return x.astype(np.float32, copy=False)
    if x.dtype == takes:
        return x
    raise TypeError(f"profile {profile!r} takes {takes.name} samples; x is {x.dtype.name}")


def _sos_rows(b, a, sos) -> np.ndarray:
    if sos is not None:
        rows = np.asarray(sos, dtype=np.float64)
        if rows.ndim != 2 or rows.shape[1] != 6 or rows.shape[0] == 0:
            raise ValueError(f"sos must have shape (sections, 6); got {rows.shape}")
        return rows
    b = np.atleast_1d(np.asarray(b, dtype=np.float64))
    a = np.atleast_1d(np.asarray(1.0 if a is None else a, dtype=np.float64))
    if b.ndim != 1 or a.ndim != 1 or not 1 <= b.size <= 3 or not 1 <= a.size <= 3:
        raise ValueError("a profile filters biquad sections: b and a of at most three "
                         f"coefficients each (got {b.size} and {a.size}); give sos")
    row = np.zeros(6)
    row[:b.size] = b
    row[3:3 + a.size] = a
    return row[np.newaxis, :]


def _workers(workers) -> int:
    if workers is None:
        return 0
    workers = int(workers)
    if workers == 0:
        raise ValueError("workers must be a positive count or a negative one counting back "
                         "from every core, not 0")
    return workers if workers > 0 else max(1, cores() + 1 + workers)


@dataclass(frozen=True, eq=False)
class ProfileState:
    """A profile's state: where a profile's filter goes on from.

    ``coefficients`` (stages x coefficients_per_stage) and ``state``
    (channels x stages*state_per_stage) are in the profile's own layout
    and dtype (float32, int16 or int32). ``frames`` counts the frames
    filtered so far. Saved and read as the command line's state files of
    a profile (``sfilter filter --profile NAME --state-out``).
    """

    profile: str
    coefficients: np.ndarray
    post_shift: int
    state: np.ndarray
    frames: int = 0

    def __post_init__(self):
        traits = _traits(self.profile)
        dtype = dtype_of(self.profile)
        coefficients = np.array(self.coefficients, dtype=dtype).reshape(
            -1, traits["coefficients_per_stage"])
        state = np.array(self.state, dtype=dtype)
        if state.ndim != 2 or state.shape[1] != coefficients.shape[0] * traits["state_per_stage"]:
            raise ValueError(f"profile {self.profile!r}: a state of shape {state.shape} for "
                             f"{coefficients.shape[0]} stages; expected (channels, "
                             f"{coefficients.shape[0] * traits['state_per_stage']})")
        object.__setattr__(self, "coefficients", coefficients)
        object.__setattr__(self, "state", state)

    @property
    def channels(self) -> int:
        return self.state.shape[0]

    @property
    def stages(self) -> int:
        return self.coefficients.shape[0]

    def _words(self, values: np.ndarray) -> np.ndarray:
        if values.dtype == np.float32:
            return values.reshape(-1).view(np.int32)
        return values.reshape(-1).astype(np.int32)

    def save(self, path: str | os.PathLike, *, overwrite: bool = False) -> None:
        """Writes the state file ``sfilter filter --profile NAME --resume`` reads, through
        the program's file layer (as :meth:`sfilter.State.save`)."""
        _host.write_profile_state(os.fspath(path), self.profile, self.channels, self.stages,
                                  self.post_shift, self._words(self.coefficients),
                                  self._words(self.state), self.frames, overwrite)

    @classmethod
    def load(cls, path: str | os.PathLike) -> ProfileState:
        """Reads a profile's state file; ValueError for a state of the default filter."""
        name, channels, stages, post_shift, coefficients, state, frames = \
            _host.read_profile_state(os.fspath(path))
        dtype = dtype_of(name)
        return cls(name, _values(coefficients, dtype), post_shift,
                   _values(state, dtype).reshape(channels, -1), frames)


def _values(words: np.ndarray, dtype: np.dtype) -> np.ndarray:
    words = np.asarray(words, dtype=np.int32)
    return words.view(np.float32) if dtype == np.float32 else words.astype(dtype)


def _refuse_other_state(profile: str, state) -> None:
    if not isinstance(state, ProfileState):
        raise ValueError(f"the state is one of the default filter (a {type(state).__name__}); "
                         f"profile {profile!r} goes on only from a ProfileState of its own")
    if state.profile != profile:
        raise ValueError(f"the state is one of profile {state.profile!r}, and this filter's "
                         f"profile is {profile!r}")


def _refuse_other_coefficients(profile: str, state, b, a, sos, post_shift) -> None:
    """A state given with coefficients goes on only with those it was saved for."""
    if b is None and sos is None:
        return
    coefficients, shift = _setup(profile, b, a, sos, post_shift)
    if coefficients.tobytes() != state.coefficients.tobytes() or shift != state.post_shift:
        raise ValueError("the state was saved for other coefficients or post-shift of "
                         f"profile {profile!r} than these")


class _Runner:
    """The engine's runner for one profile, coefficients and channel count."""

    def __init__(self, start: ProfileState, workers, frames: int):
        self.start = start
        self._runner = _host.ProfileRunner(
            start.profile, start.channels, start.stages, start.post_shift,
            start._words(start.coefficients), start._words(start.state), start.frames,
            _workers(workers), frames)

    def filter(self, channels_by_frames: np.ndarray) -> np.ndarray:
        return self._runner.filter(np.ascontiguousarray(channels_by_frames))

    def state(self) -> ProfileState:
        words, frames = self._runner.state()
        dtype = dtype_of(self.start.profile)
        return ProfileState(self.start.profile, self.start.coefficients, self.start.post_shift,
                            _values(words, dtype).reshape(self.start.channels, -1), frames)


def _setup(profile: str, b, a, sos, post_shift) -> tuple[np.ndarray, int]:
    """The profile's coefficients (its layout and dtype) and post-shift from (b, a) or sos."""
    stages, shift, words = _host.profile_setup(profile, _sos_rows(b, a, sos), post_shift)
    return _values(words, dtype_of(profile)), shift


def _resting(profile: str, coefficients: np.ndarray, post_shift: int, channels: int) -> ProfileState:
    traits = _traits(profile)
    stages = coefficients.size // traits["coefficients_per_stage"]
    return ProfileState(profile, coefficients, post_shift,
                        np.zeros((channels, stages * traits["state_per_stage"]),
                                 dtype_of(profile)))


def _to_channels(x: np.ndarray, axis: int) -> tuple[np.ndarray, tuple]:
    """x as (channels, frames), channel-major as the profiles take it: the 1-d
    slices along axis its channels, in C order. No copy for axis=-1 of a
    C-ordered array."""
    moved = np.moveaxis(x, axis, -1)
    return moved.reshape(-1, moved.shape[-1]), moved.shape


def _from_channels(y: np.ndarray, shape: tuple, axis: int) -> np.ndarray:
    return np.moveaxis(y.reshape(shape), -1, axis)


def profile_filter(profile: str, b, a, sos, x, axis: int, state, return_state: bool,
                   workers, post_shift):
    """lfilter's and sosfilt's path when a profile is named."""
    _traits(profile)
    x = _samples(profile, x)
    if x.ndim == 0:
        raise ValueError("x must have at least one dimension")
    channels, shape = _to_channels(x, axis)
    if state is not None:
        _refuse_other_state(profile, state)
        _refuse_other_coefficients(profile, state, b, a, sos, post_shift)
        start = state
    else:
        coefficients, shift = _setup(profile, b, a, sos, post_shift)
        start = _resting(profile, coefficients, shift, channels.shape[0])
    if start.channels != channels.shape[0]:
        raise ValueError(f"the state has {start.channels} channels; x has {channels.shape[0]}")
    runner = _Runner(start, workers, channels.shape[1])
    y = _from_channels(runner.filter(channels), shape, axis)
    return (y, runner.state()) if return_state else y


class ProfileFilter:
    """:class:`sfilter.Filter` through a profile: ``Filter(b, a, sos=..., profile=NAME)``.

    ``process`` filters one block and keeps the state. Blocks must respect
    the profile's rule: none shorter than its minimum block (4 for
    cmsis-df1-q15-mve), and for the profiles that work in groups of four
    samples (cmsis-df1-f32-neon, cmsis-df1-f32-helium) each block but the
    last a multiple of four; a block after one that broke it is refused,
    as it could not give the bits of one call over the whole signal. (The
    Helium build's state after a last block of fewer than four samples
    also differs from one call's, though its outputs do not.)
    """

    def __init__(self, b=None, a=None, *, sos=None, channels: int | None = None, axis: int = -1,
                 state=None, strict: bool = False, profile: str | None = None,
                 post_shift: int | None = None):
        if profile is None:
            profile = state.profile if isinstance(state, ProfileState) else None
        _traits(profile)
        if state is not None:
            _refuse_other_state(profile, state)
            _refuse_other_coefficients(profile, state, b, a, sos, post_shift)
            if channels is not None and int(channels) != state.channels:
                raise ValueError(f"the state has {state.channels} channels; channels={channels} "
                                 "was given")
            self._start = state
        else:
            channels = 1 if channels is None else int(channels)
            if channels < 1:
                raise ValueError(f"channels must be at least 1, got {channels}")
            coefficients, shift = _setup(profile, b, a, sos, post_shift)
            self._start = _resting(profile, coefficients, shift, channels)
        self._profile = profile
        self._axis = int(axis)
        self.reset()

    @property
    def profile(self) -> str:
        return self._profile

    @property
    def coefficients(self) -> np.ndarray:
        """The profile's coefficients, in its layout (stages x coefficients per stage)."""
        return self._start.coefficients.copy()

    @property
    def post_shift(self) -> int:
        return self._start.post_shift

    @property
    def channels(self) -> int:
        return self._start.channels

    @property
    def axis(self) -> int:
        return self._axis

    @property
    def state(self) -> ProfileState:
        """The state the next block continues from."""
        return self._state

    def reset(self) -> None:
        """Back to where the filter started."""
        self._state = self._start

    def process(self, block, *, strict: bool | None = None, workers=None) -> np.ndarray:
        """Filters one block and keeps the state; the output has the block's shape and dtype."""
        x = _samples(self._profile, block)
        if self.channels == 1 and x.ndim == 1:
            channels, shape, axis = x[np.newaxis, :], x.shape, 0
        else:
            axis = self._axis
            channels, shape = _to_channels(x, axis)
        if channels.shape[0] != self.channels:
            raise ValueError(f"the block holds {channels.shape[0]} channels; the filter has "
                             f"{self.channels}")
        runner = _Runner(self._state, workers, channels.shape[1])
        y = runner.filter(channels)
        self._state = runner.state()
        if x.ndim == 1 and self.channels == 1:
            return y[0]
        return _from_channels(y, shape, axis)


def is_profile_state(state) -> bool:
    return isinstance(state, ProfileState)


def dask_filter(profile: str, b, a, sos, x, axis: int, post_shift):
    """sfilter.dask's path when a profile is named: each channel chunk's time chunks in order,
    the state of one the next one's start, channel chunks side by side."""
    import dask
    import dask.array as da

    coefficients, shift = _setup(profile, b, a, sos, post_shift)
    traits = _traits(profile)
    axis = axis % x.ndim
    moved = da.moveaxis(x, axis, -1)
    shape = moved.shape
    flat = moved.reshape(-1, shape[-1]) if moved.ndim != 2 else moved
    time_chunks = flat.chunks[1]
    granule = traits["granule"]
    # A last chunk too short for the rule goes with the one before, as the
    # program carries a short last block.
    last = max(traits["minimum_block"], granule)
    if len(time_chunks) > 1 and time_chunks[-1] < last:
        time_chunks = (*time_chunks[:-2], time_chunks[-2] + time_chunks[-1])
        flat = flat.rechunk({1: time_chunks})
    for chunk in time_chunks[:-1]:
        if chunk % granule or chunk < traits["minimum_block"]:
            raise ValueError(f"profile {profile!r} filters time chunks of multiples of {granule} "
                             f"samples, at least {traits['minimum_block']}, but the last; the "
                             f"chunks along axis {axis} are {time_chunks}")

    def step(start: ProfileState, chunk: np.ndarray):
        runner = _Runner(start, 1, chunk.shape[1])
        y = runner.filter(_samples(profile, chunk))
        return y, runner.state()

    rows = []
    first = 0
    for channel_chunk in flat.chunks[0]:
        start = dask.delayed(_resting)(profile, coefficients, shift, channel_chunk)
        pieces = []
        at = 0
        for t, width in enumerate(time_chunks):
            block = flat[first:first + channel_chunk, at:at + width]
            done = dask.delayed(step, nout=2)(start, block)
            pieces.append(da.from_delayed(done[0], (channel_chunk, width), dtype_of(profile)))
            start = done[1]
            at += width
        rows.append(da.concatenate(pieces, axis=1))
        first += channel_chunk
    y = da.concatenate(rows, axis=0).reshape(shape)
    return da.moveaxis(y, -1, axis)
