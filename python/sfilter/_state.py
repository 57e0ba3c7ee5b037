"""Where a filter stands between two blocks: what the next call continues from."""

from __future__ import annotations

import functools
import operator
import os
from dataclasses import dataclass

import numpy as np

from . import _state_file
from ._coefficients import coefficient_sections
from ._dtypes import COMPLEX64, FLOAT32, as_coefficients, as_columns

# The plug-in's positions are 32-bit row numbers.
_POSITION_LIMIT = 2**32
# Zero histories of at most this many elements are made once and shared.
_MOST_SHARED_ZEROS = 4096


def _as_index(value, name: str) -> int:
    """A position or a count as an int: a Python or NumPy integer. Never
    rounded, never wrapped; a float is refused even when it is whole (2.0),
    as the state file refuses "2.0", so that a position computed in floating
    point is found where it was made, not truncated later."""
    if not isinstance(value, (bool, np.bool_)):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise TypeError(f"{name} is {value!r}, a {type(value).__name__}; it must be a whole number, "
                    "a Python or NumPy integer (int(...) of a float that is one)")


def _history(value, name: str, rows: int, channels: int | None = None) -> np.ndarray:
    """A history as rows x channels; a 1-d one is one channel (or, with no rows, ``channels``)."""
    history = as_columns(value, name)
    if history.ndim == 1:
        if rows == 0 and history.size == 0:
            history = history.reshape(0, 1 if channels is None else channels)
        else:
            history = history.reshape(-1, 1)
    if history.shape[0] != rows:
        raise ValueError(f"{name} has {history.shape[0]} rows; this section needs {rows}")
    if channels is not None and history.shape[1] != channels:
        raise ValueError(f"input_history has {channels} channels but {name} has {history.shape[1]}")
    return np.array(history, order="F", copy=True)


@dataclass(frozen=True)
class SectionState:
    """One section of a filter (its coefficients) and where it stands.

    ``b`` and ``a`` are the coefficients as the filter uses them (float32 or
    complex64). ``input_history`` (nb rows x channels) holds the section's
    last inputs and ``output_history`` (na - 1 rows x channels) its last
    outputs, each a circular buffer: ``input_position`` is the row the next
    input goes to (0 <= p < nb) and ``output_position`` the row the next
    output goes to (0 <= q < na - 1; 0 when na is 1). Rows (p - k) mod nb
    hold the input k samples back, rows (q - k) mod (na - 1) the output k
    samples back. With both positions 0 the rows are in time order, oldest
    first.

    The arrays are copied and checked when the state is made: a position
    outside its history (2**32 and beyond included) is a ValueError.
    Positions are whole numbers, Python or NumPy integers: a float (2.0
    too) or a bool is a TypeError.

    Parameters
    ----------
    b, a : array_like
        The coefficients, each at least one.
    input_history : array_like
        nb rows x channels (1-d: one channel).
    output_history : array_like
        na - 1 rows x channels.
    input_position, output_position : int
        The rows the next input and output go to.

    Raises
    ------
    ValueError
        Empty coefficients, histories of the wrong rows or channels, or a
        position outside its history.
    TypeError
        A position that is not a whole number.
    """

    b: np.ndarray
    a: np.ndarray
    input_history: np.ndarray
    output_history: np.ndarray
    input_position: int = 0
    output_position: int = 0

    def __post_init__(self):
        b = np.array(as_coefficients(self.b, "b"), copy=True)
        a = np.array(as_coefficients(self.a, "a"), copy=True)
        for name, coefficients in (("b", b), ("a", a)):
            if coefficients.size == 0:
                raise ValueError(f"{name} is empty; a filter needs at least one coefficient in b and in a")
        input_history = _history(self.input_history, "input_history", b.size)
        output_history = _history(self.output_history, "output_history", a.size - 1,
                                  input_history.shape[1])
        p = _as_index(self.input_position, "input_position")
        q = _as_index(self.output_position, "output_position")
        if not 0 <= p < b.size:
            raise ValueError(f"input_position is {p}; it must be a row of the input history, 0 to {b.size - 1}")
        if a.size > 1 and not 0 <= q < a.size - 1:
            raise ValueError(f"output_position is {q}; it must be a row of the output history, 0 to {a.size - 2}")
        if a.size == 1 and not 0 <= q < _POSITION_LIMIT:
            raise ValueError(f"output_position is {q}; a position is below 2**32")
        for name, value in (("b", b), ("a", a), ("input_history", input_history),
                            ("output_history", output_history), ("input_position", p),
                            ("output_position", q)):
            object.__setattr__(self, name, value)

    @classmethod
    def _unchecked(cls, b, a, input_history, output_history, p, q) -> SectionState:
        """What a call returned, already in the form __post_init__ makes: no copies, no checks."""
        section = object.__new__(cls)
        # The fields straight into the instance's dict: frozen only refuses setattr.
        section.__dict__.update(b=b, a=a, input_history=input_history,
                                output_history=output_history, input_position=p,
                                output_position=q)
        return section

    @property
    def channels(self) -> int:
        """The channels the histories hold."""
        return self.input_history.shape[1]

    @property
    def complex(self) -> bool:
        """Whether the section's coefficients are complex."""
        return self.b.dtype == COMPLEX64 or self.a.dtype == COMPLEX64

    @classmethod
    def at_rest(cls, b, a, channels: int) -> SectionState:
        """The section before any sample: zero histories, positions 0.

        Parameters
        ----------
        b, a : array_like
            The coefficients.
        channels : int
            The channels the histories hold.

        Returns
        -------
        SectionState
        """
        b = np.array(as_coefficients(b, "b"), copy=True)
        a = np.array(as_coefficients(a, "a"), copy=True)
        input_history = np.zeros((b.size, channels), FLOAT32, order="F")
        output_history = np.zeros((max(a.size - 1, 0), channels), FLOAT32, order="F")
        if b.size == 0 or a.size == 0:
            return cls(b, a, input_history, output_history)  # refused, with its reason
        # Zero histories at positions 0 are always a valid state: the checks
        # and copies of __post_init__ would cost more than a short call.
        return cls._unchecked(b, a, input_history, output_history, 0, 0)


def zero_histories(nb: int, na: int, channels: int) -> tuple[np.ndarray, np.ndarray]:
    """Zero input and output histories (nb and na - 1 rows x channels) for a
    section at rest, as inputs of a call only: small ones are shared and
    read-only (the plug-in never writes its inputs, and every output is an
    array of its own), so they must never reach the user.

    Parameters
    ----------
    nb, na : int
        The coefficient counts.
    channels : int

    Returns
    -------
    input_history, output_history : numpy.ndarray
        float32, Fortran order.
    """
    if max(nb, na - 1) * channels <= _MOST_SHARED_ZEROS:
        return _shared_zeros(nb, na, channels)
    return (np.zeros((nb, channels), FLOAT32, order="F"),
            np.zeros((max(na - 1, 0), channels), FLOAT32, order="F"))


@functools.lru_cache(maxsize=64)
def _shared_zeros(nb: int, na: int, channels: int) -> tuple[np.ndarray, np.ndarray]:
    histories = (np.zeros((nb, channels), FLOAT32, order="F"),
                 np.zeros((max(na - 1, 0), channels), FLOAT32, order="F"))
    for history in histories:
        history.flags.writeable = False
    return histories


def fields(section: SectionState) -> tuple:
    """A section as the tuple (b, a, input_history, output_history, p, q) the cascade runs on.

    Parameters
    ----------
    section : SectionState

    Returns
    -------
    tuple
    """
    return (section.b, section.a, section.input_history, section.output_history,
            section.input_position, section.output_position)


@dataclass(frozen=True)
class State:
    """The whole filter's state: one :class:`SectionState` per section, in order.

    ``frames`` counts the samples per channel filtered so far;
    ``complex_signal`` says whether a complex signal has gone in. A one-section
    state also answers ``b``, ``a``, ``input_history``, ``output_history``,
    ``input_position`` and ``output_position`` directly.

    :meth:`save` and :meth:`load` write and read the state file of the
    ``sfilter filter`` command, so a run started in Python goes on with
    ``sfilter filter --resume`` and the other way round.

    Parameters
    ----------
    sections : sequence of SectionState
        At least one, all of one channel count.
    frames : int
        The samples per channel filtered so far, from 0.
    complex_signal : bool

    Raises
    ------
    ValueError
        No section, sections of other channel counts, or negative frames.
    TypeError
        A section that is not a SectionState, or frames not a whole number.
    """

    sections: tuple
    frames: int = 0
    complex_signal: bool = False

    def __post_init__(self):
        sections = tuple(self.sections)
        if not sections:
            raise ValueError("a state needs at least one section")
        for k, section in enumerate(sections):
            if not isinstance(section, SectionState):
                raise TypeError(f"sections[{k}] is a {type(section).__name__}, not a SectionState")
            if section.channels != sections[0].channels:
                raise ValueError(f"section {k} has {section.channels} channels; section 0 has "
                                 f"{sections[0].channels}")
        frames = _as_index(self.frames, "frames")
        if frames < 0:
            raise ValueError(f"frames is {frames}; it counts samples, from 0")
        object.__setattr__(self, "sections", sections)
        object.__setattr__(self, "frames", frames)
        object.__setattr__(self, "complex_signal", bool(self.complex_signal))

    @classmethod
    def _unchecked(cls, sections: tuple, frames: int, complex_signal: bool) -> State:
        """Sections a cascade returned, already in the form __post_init__ makes."""
        state = object.__new__(cls)
        state.__dict__.update(sections=sections, frames=frames, complex_signal=complex_signal)
        return state

    @property
    def channels(self) -> int:
        """The channels every section's histories hold."""
        return self.sections[0].channels

    def _only(self) -> SectionState:
        if len(self.sections) != 1:
            raise AttributeError(f"this state has {len(self.sections)} sections; "
                                 "read them from state.sections[k]")
        return self.sections[0]

    b = property(lambda self: self._only().b)
    a = property(lambda self: self._only().a)
    input_history = property(lambda self: self._only().input_history)
    output_history = property(lambda self: self._only().output_history)
    input_position = property(lambda self: self._only().input_position)
    output_position = property(lambda self: self._only().output_position)

    def copy(self) -> State:
        """A state of its own: a SectionState copies its arrays when made.

        Returns
        -------
        State
        """
        sections = tuple(SectionState(s.b, s.a, s.input_history, s.output_history, s.input_position,
                                      s.output_position) for s in self.sections)
        return State(sections, self.frames, self.complex_signal)

    @classmethod
    def at_rest(cls, b=None, a=None, channels: int = 1, *, sos=None, strict: bool = False) -> State:
        """The filter (b, a) or the cascade ``sos`` at rest, for ``channels`` channels.

        Parameters
        ----------
        b, a : array_like, optional
            A filter of one section; ``a`` defaults to 1.
        channels : int
        sos : array_like, optional
            A cascade, sections x 6, instead of ``b`` and ``a``.
        strict : bool
            Refuse coefficients float32 or complex64 cannot hold exactly.

        Returns
        -------
        State
        """
        return cls(tuple(SectionState.at_rest(sb, sa, channels)
                         for sb, sa in coefficient_sections(b, a, sos, strict)))

    def save(self, path: str | os.PathLike, *, version: int = 2, overwrite: bool = False) -> None:
        """Writes the state file ``sfilter filter`` reads.

        An existing ``path`` is replaced only with ``overwrite=True``, as the
        program's ``--state-out`` replaces one only with ``--force``: else
        FileExistsError, and the file stays as it was. Version 2 (the
        default, what the program writes) holds any number of sections;
        version 1 (what older programs read) one.

        The file is written as ``sfilter filter --state-out`` writes it:
        under a temporary name beside it, synced, then put in place through
        the program's commit journal, the folder synced; a symbolic link is
        followed (the link kept, the file it names replaced), a replaced
        file keeps its permissions, and a FIFO, a device or a folder is never
        written over.

        Parameters
        ----------
        path : str or os.PathLike
        version : {1, 2}
        overwrite : bool
            Replace an existing file.

        Raises
        ------
        FileExistsError
            Something is at ``path`` (or appeared there while the file was
            written) and not ``overwrite``.
        ValueError
            A version that cannot hold this state.
        OSError
            ``path`` is not a regular file, or the system refused.
        """
        _state_file.write_state_file(path, [fields(s) for s in self.sections], self.frames,
                                     self.complex_signal, version, overwrite)

    @classmethod
    def load(cls, path: str | os.PathLike) -> State:
        """Reads a state file of either version.

        FileNotFoundError when there is no such file (another OSError when
        it cannot be read); ValueError names the line of any fault in it.

        Parameters
        ----------
        path : str or os.PathLike

        Returns
        -------
        State

        Raises
        ------
        FileNotFoundError
            No such file.
        OSError
            Another reason it cannot be read.
        ValueError
            A fault in the file, naming its line; a file of Windows line
            endings, or longer than 64 MiB.
        """
        sections, frames, complex_signal = _state_file.read_state_file(path)
        return cls(tuple(SectionState(*section) for section in sections), frames, complex_signal)


def complex_histories(sections, complex_signal: bool) -> list[bool]:
    """Which sections' histories are complex once samples have gone through:
    a section's input is complex when the signal or an earlier section is.

    Parameters
    ----------
    sections : sequence of SectionState
    complex_signal : bool

    Returns
    -------
    list of bool
    """
    result, complex_so_far = [], complex_signal
    for section in sections:
        complex_so_far = complex_so_far or section.complex
        result.append(complex_so_far)
    return result
