"""The state file of ``sfilter filter``, read and written exactly as the program does.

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
"""

from __future__ import annotations

import errno
import os
import tempfile
from pathlib import Path

import numpy as np

from ._dtypes import COMPLEX64, FLOAT32
from ._state import SectionState, State, complex_histories

MAGIC = "sfilter-state"
HEADER = "# sfilter filter state; values are binary32 bit patterns in hex"
_MOST_COUNT = 2**31 - 1


def _words(values: np.ndarray) -> list[str]:
    if values.dtype == COMPLEX64:
        parts = np.ascontiguousarray(values).view(np.uint32).reshape(-1, 2)
        return [f"{re:08x}:{im:08x}" for re, im in parts]
    return [f"{v:08x}" for v in np.ascontiguousarray(values, FLOAT32).view(np.uint32)]


def _coefficient_line(name: str, values: np.ndarray) -> str:
    kind = "complex" if values.dtype == COMPLEX64 else "real"
    return " ".join([name, kind, str(values.size), *_words(values)])


def _history_for_file(history: np.ndarray, complex_: bool, name: str) -> np.ndarray:
    if complex_:
        return history.astype(COMPLEX64)
    if history.dtype == COMPLEX64:
        if np.any(history.imag.view(np.uint32)):
            raise ValueError(f"{name} is complex, but the signal and the coefficients are real: "
                             "the state file has no place for its imaginary parts")
        return np.ascontiguousarray(history.real)
    return history


def _section_lines(k: int, section: SectionState, complex_: bool) -> list[str]:
    lines = [_coefficient_line("b", section.b), _coefficient_line("a", section.a),
             f"input-position {section.input_position}",
             f"output-position {section.output_position if section.a.size > 1 else 0}"]
    for key, history in (("input-history", section.input_history),
                         ("output-history", section.output_history)):
        values = _history_for_file(history, complex_, f"section {k}'s {key}")
        for c in range(section.channels):
            lines.append(" ".join([key, str(c), *_words(values[:, c])]))
    return lines


def state_file_text(state: State, version: int = 2) -> str:
    if version not in (1, 2):
        raise ValueError(f"version must be 1 or 2, got {version!r}")
    if version == 1 and len(state.sections) != 1:
        raise ValueError(f"a version 1 state file holds one section; this state has {len(state.sections)}")
    if state.channels == 0:
        raise ValueError("a state file holds at least one channel; this state has none")
    complexity = complex_histories(state.sections, state.complex_signal)
    lines = [HEADER, f"{MAGIC} {version}", f"channels {state.channels}",
             f"signal {'complex' if state.complex_signal else 'real'}"]
    if version == 1:
        section_lines = _section_lines(0, state.sections[0], complexity[0])
        lines += section_lines[:2] + [f"frames {state.frames}"] + section_lines[2:]
    else:
        lines += [f"frames {state.frames}", f"sections {len(state.sections)}"]
        for k, section in enumerate(state.sections):
            lines.append(f"section {k}")
            lines += _section_lines(k, section, complexity[k])
    return "\n".join(lines) + "\n"


def _os_error(kind: type, number: int, message: str) -> OSError:
    """An OSError of ``kind`` whose text is ``message`` alone, with its errno."""
    error = kind(message)
    error.errno = number
    return error


def _exists(path: Path) -> FileExistsError:
    return _os_error(FileExistsError, errno.EEXIST,
                     f"state file {path} exists; pass overwrite=True to replace it")


def _link_into_place(temporary: str, path: Path) -> None:
    """Puts the written file at ``path`` only if nothing is there: two
    saves racing for one path cannot both write it."""
    try:
        os.link(temporary, path)
    except FileExistsError:
        raise _exists(path) from None
    except OSError:
        # A file system without hard links: the check and the rename are
        # two steps there.
        if os.path.lexists(path):
            raise _exists(path) from None
        os.replace(temporary, path)
    else:
        os.unlink(temporary)


def write_state_file(path, state: State, version: int = 2, overwrite: bool = False) -> None:
    """Writes the file under a temporary name beside it, synced to the disk,
    then renames it into place: a failure leaves the old file as it was.
    An existing file is replaced only with ``overwrite``."""
    text = state_file_text(state, version)
    path = Path(path)
    if not overwrite and os.path.lexists(path):
        raise _exists(path)
    folder = path.parent if str(path.parent) else Path(".")
    descriptor, temporary = tempfile.mkstemp(prefix=f".{path.name}.", suffix=".partial", dir=folder)
    try:
        with os.fdopen(descriptor, "w", encoding="ascii", newline="\n") as file:
            file.write(text)
            file.flush()
            os.fsync(file.fileno())
        if overwrite:
            os.replace(temporary, path)
        else:
            _link_into_place(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise


class _Reader:
    def __init__(self, name: str, text: str):
        self._name = name
        self._lines = text.split("\n")
        if self._lines and self._lines[-1] == "":
            self._lines.pop()
        self._line = 0

    def fail(self, what: str):
        raise ValueError(f"state file {self._name}: line {self._line}: {what}")

    def record(self, key: str) -> list[str]:
        while True:
            if self._line >= len(self._lines):
                self._line += 1
                self.fail(f"the file ends early; expected '{key}'")
            text = self._lines[self._line]
            self._line += 1
            if text and not text.startswith("#"):
                break
        words = [w for w in text.split(" ") if w]
        if not words or words[0] != key:
            self.fail(f"expected '{key}'")
        return words

    def single(self, key: str) -> str:
        words = self.record(key)
        self.expect_words(words, 2)
        return words[1]

    def expect_words(self, words: list[str], n: int) -> None:
        if len(words) != n:
            self.fail(f"expected {n - 1} value(s) after '{words[0]}', found {len(words) - 1}")

    def count(self, word: str, most: int, what: str) -> int:
        if not word.isdigit() or not word.isascii() or int(word) > most:
            self.fail(f"{what} '{word}' is not a whole number up to {most}")
        return int(word)

    def complexity(self, word: str) -> bool:
        if word not in ("real", "complex"):
            self.fail(f"expected 'real' or 'complex', found '{word}'")
        return word == "complex"

    def _bits(self, word: str) -> int:
        if len(word) != 8 or any(c not in "0123456789abcdefABCDEF" for c in word):
            self.fail(f"'{word}' is not a binary32 bit pattern of 8 hex digits")
        return int(word, 16)

    def values(self, words: list[str], complex_: bool) -> np.ndarray:
        if complex_:
            parts = []
            for word in words:
                if word.count(":") != 1:
                    self.fail(f"'{word}' should be a complex value")
                re, im = word.split(":")
                parts += [self._bits(re), self._bits(im)]
            return np.array(parts, np.uint32).view(COMPLEX64)
        for word in words:
            if ":" in word:
                self.fail(f"'{word}' should be a real value")
        return np.array([self._bits(w) for w in words], np.uint32).view(FLOAT32)

    def coefficients(self, key: str) -> np.ndarray:
        words = self.record(key)
        if len(words) < 3:
            self.fail("expected its complexity, count and values")
        complex_ = self.complexity(words[1])
        n = self.count(words[2], _MOST_COUNT, "the count")
        if n == 0:
            self.fail("a filter needs at least one coefficient")
        self.expect_words(words, n + 3)
        return self.values(words[3:], complex_)

    def position(self, key: str, rows: int) -> int:
        # Named by its key: which of the two positions is wrong.
        return self.count(self.single(key), max(rows - 1, 0), key)

    def history(self, key: str, rows: int, channels: int, complex_: bool) -> np.ndarray:
        history = np.zeros((rows, channels), COMPLEX64 if complex_ else FLOAT32, order="F")
        for c in range(channels):
            words = self.record(key)
            if len(words) < 2 or not words[1].isdigit() or int(words[1]) != c:
                self.fail(f"expected the {key} of channel {c}")
            self.expect_words(words, rows + 2)
            history[:, c] = self.values(words[2:], complex_)
        return history

    def section(self, channels: int, complex_so_far: bool, frames_first: bool):
        b = self.coefficients("b")
        a = self.coefficients("a")
        frames = None if frames_first else self.count(self.single("frames"), 2**64 - 1, "the frame count")
        p = self.position("input-position", b.size)
        q = self.position("output-position", a.size - 1)
        complex_ = complex_so_far or b.dtype == COMPLEX64 or a.dtype == COMPLEX64
        input_history = self.history("input-history", b.size, channels, complex_)
        output_history = self.history("output-history", a.size - 1, channels, complex_)
        return SectionState(b, a, input_history, output_history, p, q), complex_, frames

    def expect_end(self) -> None:
        while self._line < len(self._lines):
            text = self._lines[self._line]
            self._line += 1
            if text and not text.startswith("#"):
                self.fail("unexpected text after the last output history")


def read_state_file(path) -> State:
    try:
        with open(path, "rb") as file:
            data = file.read()
    except OSError as error:
        # The same kind of error (FileNotFoundError, PermissionError, ...), in our words.
        raise _os_error(type(error), error.errno,
                        f"state file {path}: cannot open it ({error.strerror})") from error
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise ValueError(f"state file {path}: it is not a text file of ASCII characters") from None
    reader = _Reader(str(path), text)
    version = reader.count(reader.single(MAGIC), 2**64 - 1, "the version")
    if version not in (1, 2):
        reader.fail(f"version {version} is not one this package reads (1 or 2)")
    channels = reader.count(reader.single("channels"), _MOST_COUNT, "the channel count")
    if channels == 0:
        reader.fail("a state needs at least one channel")
    complex_signal = reader.complexity(reader.single("signal"))
    if version == 1:
        section, _, frames = reader.section(channels, complex_signal, frames_first=False)
        sections = [section]
    else:
        frames = reader.count(reader.single("frames"), 2**64 - 1, "the frame count")
        count = reader.count(reader.single("sections"), _MOST_COUNT, "the section count")
        if count == 0:
            reader.fail("a filter has at least one section")
        sections, complex_so_far = [], complex_signal
        for k in range(count):
            if reader.count(reader.single("section"), _MOST_COUNT, "the section") != k:
                reader.fail(f"expected section {k}")
            section, complex_so_far, _ = reader.section(channels, complex_so_far, frames_first=True)
            sections.append(section)
    reader.expect_end()
    return State(tuple(sections), frames, complex_signal)
