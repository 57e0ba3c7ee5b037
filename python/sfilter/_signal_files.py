"""``load_signal`` and ``save_signal``: the test-vector files of firmware and
FPGA work (hex text, pattern files, C arrays, CSV, MAT v5), read and written
by the same engine code as ``sfilter filter``'s, the files through its file
layer."""

from __future__ import annotations

import os
import warnings

import numpy as np

from . import _host

__all__ = ["load_signal", "save_signal"]

# The NumPy dtype of each word type the files hold, real and complex.
_DTYPES = {"binary32": np.dtype(np.float32), "int16": np.dtype(np.int16), "int32": np.dtype(np.int32)}
_TYPES = {np.dtype(np.float32): "binary32", np.dtype(np.complex64): "binary32",
          np.dtype(np.int16): "int16", np.dtype(np.int32): "int32"}


def _format_of(path: str, format: str | None) -> str:
    if format is not None:
        if format not in _host.signal_file_formats():
            raise ValueError(f"format {format!r} is not one of "
                             f"{', '.join(_host.signal_file_formats())}")
        return format
    told = _host.signal_file_format(path)
    if told is None:
        raise ValueError(f"cannot tell the format of {path} from its extension (.hex, .mem, .txt, "
                         f".h, .csv, .mat); name it with format= "
                         f"({', '.join(_host.signal_file_formats())}), or read .npy with numpy.load")
    return told


def load_signal(path: str | os.PathLike, *, format: str | None = None,
                dtype: str | np.dtype | type | None = None, variable: str | None = None,
                strict: bool = False, time_axis: int = 0) -> np.ndarray:
    """The signal in a test-vector file, as a (frames, channels) array.

    Parameters
    ----------
    path : str or path-like
        The file; its extension tells the format unless ``format`` names it:
        ``.hex``/``.mem`` hex text, ``.txt`` a pattern file, ``.h`` a C array,
        ``.csv`` CSV, ``.mat`` MAT v5.
    format : {"hex", "pattern", "c", "csv", "mat"}, optional
    dtype : float32, int16 or int32, optional
        The words' type where the file does not say (hex text, CSV; float32
        by default); where it does, it must be the file's.
    variable : str, optional
        The .mat variable or C array to read, when the file holds several.
    strict : bool
        Refuse a value binary32 does not hold exactly (a decimal, a double)
        instead of rounding it.
    time_axis : {0, 1}
        .mat only: 1 when the matrix's rows are channels.

    Returns
    -------
    numpy.ndarray
        float32, complex64, int16 or int32, shape (frames, channels); every
        value the file holds bit for bit, NaN payloads included. Values given
        in decimal are rounded once to the nearest binary32; a warning says
        how many rounding changed, and the first.

    Raises
    ------
    FileNotFoundError
        There is no such file (another OSError when it cannot be read).
    ValueError
        A fault in the file, naming the file, its line or field, what it held
        and what was expected.
    """
    path = os.fspath(path)
    chosen = _format_of(path, format)
    type_name = None
    if dtype is not None:
        wanted = np.dtype(dtype)
        if wanted not in _TYPES or wanted == np.complex64:
            raise TypeError(f"dtype {wanted} is not one of float32, int16, int32")
        type_name = _TYPES[wanted]
    words, channels, complex_signal, held, rounded, first = _host.read_signal_file(
        path, chosen, type_name, variable or "", bool(strict), int(time_axis))
    if rounded:
        warnings.warn(f"{path}: {rounded} value{'s' if rounded != 1 else ''} rounded to binary32 "
                      f"({first})", stacklevel=2)
    if complex_signal:
        return words.view(np.complex64).reshape(words.shape[0], channels)
    if held == "binary32":
        return words.view(np.float32)
    # Integers arrive sign-extended to 32 bits.
    return words.view(np.int32).astype(_DTYPES[held], copy=held != "int32")


def save_signal(path: str | os.PathLike, x: np.ndarray, *, format: str | None = None,
                variable: str | None = None, channels_first: bool = False,
                overwrite: bool = False) -> None:
    """Writes ``x`` to a test-vector file, as ``sfilter filter`` writes one.

    Parameters
    ----------
    path : str or path-like
        The file, staged and committed whole (never left half written); its
        extension tells the format unless ``format`` names it.
    x : numpy.ndarray
        float32, complex64, int16 or int32; 1-d (one channel) or (frames,
        channels). Nothing is converted: another dtype is refused.
    format : {"hex", "pattern", "c", "csv", "mat"}, optional
    variable : str, optional
        The .mat variable or C array's name (default: the file's stem).
    channels_first : bool
        .mat only: store the matrix as channels x frames.
    overwrite : bool
        Replace an existing file.

    Raises
    ------
    TypeError
        ``x`` is of another dtype or shape.
    ValueError
        The format cannot hold the signal (complex values in CSV, several
        channels in a pattern file, ...).
    FileExistsError
        The file exists and ``overwrite`` is False.
    """
    path = os.fspath(path)
    chosen = _format_of(path, format)
    x = np.asarray(x)
    if x.dtype not in _TYPES:
        raise TypeError(f"x is {x.dtype}; save_signal writes float32, complex64, int16 or int32 "
                        f"as they are (convert with x.astype(...) first)")
    if x.ndim == 1:
        x = x.reshape(-1, 1)
    if x.ndim != 2:
        raise TypeError(f"x has {x.ndim} dimensions; expected 1 (one channel) or 2 (frames, channels)")
    frames, channels = x.shape
    complex_signal = x.dtype == np.complex64
    words = np.ascontiguousarray(x)
    if x.dtype == np.int16:
        words = words.astype(np.int32)
    words = words.view(np.uint32).reshape(frames, -1)
    if variable is None:
        stem = os.path.splitext(os.path.basename(path))[0]
        name = "".join(c if c.isalnum() or c == "_" else "_" for c in stem)
        variable = name if name[:1].isalpha() else "signal"
    _host.write_signal_file(path, words, channels, bool(complex_signal), _TYPES[x.dtype], chosen,
                            variable, bool(channels_first), bool(overwrite))
