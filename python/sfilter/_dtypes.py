"""How NumPy data becomes the plug-in's inputs.

The filter computes in binary32: coefficients, signal and histories go to the
plug-in as float32 (real) or complex64 (complex) arrays, positions as float64
scalars. Data of another dtype is converted:

* float32 and complex64 arrays pass as they are (byte-swapped ones are
  brought into native order, which changes no value);
* dtypes whose every value float32 holds -- bool, int8, uint8, int16,
  uint16 and float16 -- are converted;
* any other real or complex dtype (float64, int32, int64, complex128, ...)
  is rounded to the nearest float32 (ties to even), as ``astype`` does and as
  the command-line program rounds the numbers it reads. With ``strict=True``
  such an array is taken only when every value survives the trip exactly
  (float64 data that came from float32, small integers; NaN counts as
  surviving whatever its payload), and TypeError names the first value that
  would change;
* non-numeric dtypes (object, str, datetime, ...) are always refused.

Real data stays real and complex data stays complex: a complex array never
loses its imaginary part, and a real one is never made complex here.
"""

from __future__ import annotations

import numbers

import numpy as np

FLOAT32 = np.dtype(np.float32)
COMPLEX64 = np.dtype(np.complex64)
FLOAT64 = np.dtype(np.float64)

_NUMERIC_KINDS = "biufc"
# Every value of these is a float32 value.
_ALWAYS_EXACT = frozenset(np.dtype(t) for t in (np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.float16))
_EXACT_DOUBLE_INTEGER = 2**53


def _same_parts(original: np.ndarray, converted: np.ndarray) -> np.ndarray:
    """Where a real array kept its value through the conversion."""
    if original.dtype.kind in "iu":
        # Compare as integers: float32 values that large are whole numbers,
        # and the range test keeps the conversion back from overflowing.
        info = np.iinfo(original.dtype)
        low, high = float(info.min), float(info.max) + 1.0  # both powers of two, or 0
        with np.errstate(invalid="ignore"):
            in_range = (converted >= low) & (converted < high)
            back = np.where(in_range, converted, 0).astype(original.dtype)
        return in_range & (back == original)
    back = converted.astype(original.dtype)
    return (back == original) | (np.isnan(back) & np.isnan(original))


def _given_text(value) -> str:
    """The value as given, with the digits that tell it from its neighbours."""
    if isinstance(value, np.integer):
        return str(int(value))
    if np.iscomplexobj(value):
        return repr(complex(value))
    return repr(float(value))


def _binary32_text(value) -> str:
    """A binary32 value (or a complex64's parts) to nine significant digits,
    which tell it from every other binary32 value and show where it moved
    from the given one (0.2 becomes 0.200000003)."""
    if np.iscomplexobj(value):
        real, imag = _binary32_text(value.real), _binary32_text(value.imag)
        sign = "" if imag.startswith("-") else "+"
        return f"({real}{sign}{imag}j)"
    return f"{float(value):.9g}"


def _unchanged(original: np.ndarray, converted: np.ndarray) -> np.ndarray:
    if original.dtype.kind == "c":
        return _same_parts(original.real, converted.real) & _same_parts(original.imag, converted.imag)
    return _same_parts(original, converted)


def as_single(value, name: str, strict: bool = False, advice: str | None = None) -> np.ndarray:
    """``value`` as a float32 or complex64 array, by the rules above; ``advice``
    replaces what a strict refusal suggests.

    Parameters
    ----------
    value : array_like
        The data.
    name : str
        What messages call it.
    strict : bool
        Refuse data that float32 or complex64 cannot hold exactly.
    advice : str or None
        What a strict refusal suggests instead of the usual words.

    Returns
    -------
    numpy.ndarray
        float32 or complex64; ``value`` itself when it is one already.

    Raises
    ------
    TypeError
        A non-numeric dtype, or with ``strict`` a value that would change.
    """
    array = np.asarray(value)
    dtype = array.dtype
    if dtype == FLOAT32 or dtype == COMPLEX64:
        return array
    if dtype.kind not in _NUMERIC_KINDS:
        raise TypeError(f"{name} has dtype {dtype}; the filter takes real or complex numbers")
    target = COMPLEX64 if dtype.kind == "c" else FLOAT32
    with np.errstate(over="ignore", invalid="ignore"):
        converted = array.astype(target)
    native = dtype.newbyteorder("=")
    if not strict or native == target or native in _ALWAYS_EXACT:
        return converted
    unchanged = _unchanged(array, converted)
    if not unchanged.all():
        where = tuple(int(i) for i in np.argwhere(~unchanged)[0])
        index = f"{name}[{', '.join(map(str, where))}]" if where else name
        raise TypeError(
            f"{name} has dtype {dtype} and {target} cannot hold all its values exactly "
            f"({index} = {_given_text(array[where])}, which would become "
            f"{_binary32_text(converted[where])}); "
            + (advice or f"pass {target} data, or leave out strict=True to round to nearest")
        )
    return converted


def as_coefficients(value, name: str, strict: bool = False) -> np.ndarray:
    """Filter coefficients: a sequence (or a single number) as a 1-d array.

    Parameters
    ----------
    value : array_like
    name : str
        What messages call it.
    strict : bool
        As :func:`as_single`.

    Returns
    -------
    numpy.ndarray
        1-d, float32 or complex64.

    Raises
    ------
    ValueError
        More than one dimension.
    TypeError
        As :func:`as_single`.
    """
    array = as_single(value, name, strict)
    if array.ndim == 0:
        return array.reshape(1)
    if array.ndim != 1:
        raise ValueError(f"{name} must be 1-d, got shape {array.shape}")
    return array


def as_columns(value, name: str, strict: bool = False, advice: str | None = None) -> np.ndarray:
    """A signal or a history: 1-d (one channel) or 2-d (rows x channels).

    Parameters
    ----------
    value : array_like
    name : str
        What messages call it.
    strict : bool
        As :func:`as_single`.
    advice : str or None
        As :func:`as_single`.

    Returns
    -------
    numpy.ndarray
        1-d or 2-d, float32 or complex64.

    Raises
    ------
    ValueError
        Another number of dimensions.
    TypeError
        As :func:`as_single`.
    """
    array = as_single(value, name, strict, advice)
    if array.ndim not in (1, 2):
        raise ValueError(
            f"{name} must be 1-d (one channel) or 2-d (samples x channels), got shape {array.shape}"
        )
    return array


def as_position(value, name: str) -> float:
    """A history position: a real number, as the float (a float64) the plug-in reads.

    A position is an index, never rounded here: an integer beyond 2**53 that
    float64 would change is refused. A fractional or out-of-range position is
    the plug-in's to judge.

    Parameters
    ----------
    value : float, int or NumPy scalar
    name : str
        What messages call it.

    Returns
    -------
    float

    Raises
    ------
    TypeError
        Not a real number, or not exactly a float64.
    ValueError
        More than one number.
    """
    if type(value) is float:
        return value
    if type(value) is int and -_EXACT_DOUBLE_INTEGER <= value <= _EXACT_DOUBLE_INTEGER:
        return float(value)
    if isinstance(value, numbers.Integral) and not isinstance(value, np.generic):
        try:
            if float(value) == value:
                return float(value)
        except OverflowError:
            pass
        raise TypeError(f"{name} = {value} is not exactly a float64")
    array = np.asarray(value)
    if array.size != 1:
        raise ValueError(f"{name} must be a single number, got shape {array.shape}")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name} has dtype {array.dtype}; a position is a real number")
    with np.errstate(over="ignore", invalid="ignore"):
        converted = array.astype(FLOAT64).reshape(())
    if not _same_parts(array.reshape(()), converted).all():
        raise TypeError(f"{name} = {array.reshape(())!r} is not exactly a float64")
    return float(converted)
