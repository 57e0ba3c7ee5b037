"""The state file of ``sfilter filter``, read and written by the program's own code.

A small text file, one record per line, every value a binary32 bit pattern
in 8 hex digits (a complex value ``real:imag``); '#' starts a comment line.
Version 2 holds any number of sections::

    sfilter-state 2
    channels 2
    signal real
    frames 48000
    sections 1
    section 0
    b real 2 3f000000 3f000000
    a real 2 3f800000 be800000
    input-position 0
    output-position 0
    input-history 0 3d4ccccd bd4ccccd
    input-history 1 00000000 3f000000
    output-history 0 3e19999a
    output-history 1 be800000

Version 1 is one section without the ``sections`` and ``section`` lines,
``frames`` after the coefficients. A section's histories are complex when
the signal or the coefficients of that section or an earlier one are.

The reading, the writing and every check are the program's (``_host``);
this module only turns sections into the plain tuples it takes and gives,
``(b, a, input_history, output_history, input_position, output_position)``,
so that it needs none of the package's classes.
"""

from __future__ import annotations

import operator
import os
from collections.abc import Callable, Sequence

import numpy as np

from . import _host
from ._dtypes import COMPLEX64, FLOAT32

# Called between staging the file and committing it: where a test puts
# another writer. None in use.
_before_commit: Callable[[], None] | None = None

Fields = tuple  # (b, a, input_history, output_history, input_position, output_position)


def _history_for_file(history: np.ndarray, complex_: bool, name: str) -> np.ndarray:
    """The history as the file holds it: complex64 for a complex section,
    else float32 (a complex64 history of real values, as a call may give)."""
    if complex_:
        return np.asfortranarray(history, COMPLEX64)
    if history.dtype == COMPLEX64:
        if np.any(history.imag.view(np.uint32)):
            raise ValueError(f"{name} is complex, but the signal and the coefficients are real: "
                             "the state file has no place for its imaginary parts")
        return np.asfortranarray(history.real)
    return np.asfortranarray(history, FLOAT32)


def write_state_file(path: str | os.PathLike, sections: Sequence[Fields], frames: int,
                     complex_signal: bool, version: int = 2, overwrite: bool = False) -> None:
    """Saves the sections' state as ``sfilter filter --state-out FILE`` does.

    Parameters
    ----------
    path : str or os.PathLike
        The file; a symbolic link is followed, the link kept.
    sections : sequence of tuple
        Each section as ``(b, a, input_history, output_history,
        input_position, output_position)``.
    frames : int
        The frames filtered so far.
    complex_signal : bool
        Whether a complex signal has gone in.
    version : {1, 2}
        The file's version; 1 holds one section.
    overwrite : bool
        Whether an existing file may be replaced.

    Raises
    ------
    FileExistsError
        Anything is at ``path`` (or appears there meanwhile) and not ``overwrite``.
    ValueError
        A state the version cannot hold.
    OSError
        ``path`` is not a regular file (a folder, a FIFO, a device), or the
        system refused.
    """
    complex_so_far, plain = complex_signal, []
    for k, (b, a, input_history, output_history, p, q) in enumerate(sections):
        complex_so_far = complex_so_far or b.dtype == COMPLEX64 or a.dtype == COMPLEX64
        plain.append((b, a,
                      _history_for_file(input_history, complex_so_far, f"section {k}'s input-history"),
                      _history_for_file(output_history, complex_so_far,
                                        f"section {k}'s output-history"),
                      int(p), int(q) if a.size > 1 else 0))
    channels = plain[0][2].shape[1] if plain else 0
    _host.write_state_file(os.fspath(path), channels, bool(complex_signal), int(frames), plain,
                           operator.index(version), bool(overwrite), _before_commit)


def read_state_file(path: str | os.PathLike) -> tuple[list[Fields], int, bool]:
    """The state file at ``path``, of either version.

    Returns
    -------
    sections : list of tuple
        Each section as ``(b, a, input_history, output_history,
        input_position, output_position)``, the histories rows x channels.
    frames : int
    complex_signal : bool

    Raises
    ------
    FileNotFoundError
        There is no such file (another OSError when it cannot be read).
    ValueError
        A fault in the file, naming its line.
    """
    _, complex_signal, frames, sections = _host.read_state_file(os.fspath(path))
    return sections, frames, complex_signal
