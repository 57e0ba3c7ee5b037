"""Two signals compared value by value, by bit pattern."""

from __future__ import annotations

import math
import operator
from dataclasses import dataclass, field

import numpy as np
from numpy.typing import ArrayLike

from . import _host
from ._dtypes import as_single


@dataclass(frozen=True)
class Difference:
    """One value that differs: where, both bit patterns, and how.

    Attributes
    ----------
    frame, channel : int
        Where.
    part : {"real", "imag"}
        Which part of a complex sample ("real" for a real one).
    a_bits, b_bits : int
        The two binary32 bit patterns.
    kind : {"ulp", "nan_against_number", "nan_payload"}
    ulp : int or None
        The distance, for kind "ulp".
    """

    frame: int
    channel: int
    part: str  # "real", or "imag" for the imaginary part of a complex sample
    a_bits: int
    b_bits: int
    kind: str  # "ulp", "nan_against_number" or "nan_payload"
    ulp: int | None  # the distance, for kind "ulp"

    @property
    def a(self) -> np.float32:
        """The value in a."""
        return np.uint32(self.a_bits).view(np.float32)

    @property
    def b(self) -> np.float32:
        """The value in b."""
        return np.uint32(self.b_bits).view(np.float32)


@dataclass(frozen=True)
class Comparison:
    """What :func:`compare` found. ``to_dict()`` holds the same facts as
    ``sfilter compare --json`` (less the file names); ``str()`` is the text
    ``sfilter compare`` prints, the signals named by ``names``.

    Attributes
    ----------
    a_shape, b_shape : tuple of int
        (frames, channels).
    complex : tuple of bool
        Whether a and b are complex.
    max_ulp : int
    frames_compared : int
        The frames both have, when their channels match.
    differing_per_channel : numpy.ndarray
        The values that differ in each channel.
    largest_ulp : int
    ulp_histogram : list of tuple
        (from, to, count) for each non-empty bucket [2^k, 2^(k+1) - 1].
    nan_against_number, nan_payloads_differ : int
    first : Difference or None
    names : tuple of str
        How the text names the two signals.
    nan_payloads_ignored : int
        With ``any_nan``: the NaNs taken as equal although their bit
        patterns differ.
    """

    a_shape: tuple  # (frames, channels)
    b_shape: tuple
    complex: tuple  # (a complex, b complex)
    max_ulp: int
    frames_compared: int
    differing_per_channel: np.ndarray
    largest_ulp: int
    ulp_histogram: list  # (from, to, count) for each non-empty bucket [2^k, 2^(k+1) - 1]
    nan_against_number: int
    nan_payloads_differ: int
    first: Difference | None = field(default=None)
    names: tuple = ("a", "b")  # how the text names the two signals
    # With any_nan: NaNs taken as equal although their bit patterns differ.
    nan_payloads_ignored: int = 0

    @property
    def same_shape(self) -> bool:
        """The same frames, channels and complexity."""
        return self.a_shape == self.b_shape and self.complex[0] == self.complex[1]

    @property
    def comparable(self) -> bool:
        """The same channels and complexity: the values could be compared at all."""
        return self.a_shape[1] == self.b_shape[1] and self.complex[0] == self.complex[1]

    @property
    def differing(self) -> int:
        """The values that differ, in all."""
        return int(self.differing_per_channel.sum())

    @property
    def identical(self) -> bool:
        """The same shape and every value the same bit for bit (with
        ``any_nan``, but for NaNs that differ only in payload: see
        ``nan_payloads_ignored``)."""
        return self.same_shape and self.differing == 0

    @property
    def passed(self) -> bool:
        """Identical, or no two numbers more than ``max_ulp`` apart and no NaN
        differences (the CLI's exit status 0)."""
        return (self.same_shape and self.nan_against_number == 0
                and self.nan_payloads_differ == 0 and self.largest_ulp <= self.max_ulp)

    def __bool__(self) -> bool:
        raise TypeError("a Comparison has no truth value: ask .identical or .passed")

    def __str__(self) -> str:
        """The report ``sfilter compare A B`` prints, line for line."""
        return _host.comparison_text(self)

    def to_dict(self) -> dict:
        """The facts as ``sfilter compare --json`` prints them, less the file names.

        Returns
        -------
        dict
        """

        def shape(which: int) -> dict:
            frames, channels = (self.a_shape, self.b_shape)[which]
            return {"frames": frames, "channels": channels, "complex": self.complex[which]}

        first = None
        if self.first is not None:
            d = self.first
            first = {"frame": d.frame, "channel": d.channel, "part": d.part, "kind": d.kind,
                     "ulp": d.ulp, "a": {"bits": f"0x{d.a_bits:08x}"},
                     "b": {"bits": f"0x{d.b_bits:08x}"}}
        return {
            "identical": self.identical,
            "passed": self.passed,
            "max_ulp": self.max_ulp,
            "a": shape(0),
            "b": shape(1),
            "same_shape": self.same_shape,
            "frames_compared": self.frames_compared,
            "differing_values": self.differing,
            "differing_per_channel": [int(n) for n in self.differing_per_channel],
            "largest_ulp": self.largest_ulp,
            "ulp_histogram": [{"from": lo, "to": hi, "count": n} for lo, hi, n in self.ulp_histogram],
            "nan_against_number": self.nan_against_number,
            "nan_payloads_differ": self.nan_payloads_differ,
            "nan_payloads_ignored": self.nan_payloads_ignored,
            "first_difference": first,
        }


def _frames(value, name: str, axis: int) -> np.ndarray:
    """(frames, channels) float32, or complex64: the samples along ``axis``,
    the channels over the other axes in C order."""
    # Compared as they are: data float32 cannot hold exactly is never rounded here.
    x = as_single(value, name, strict=True,
                  advice=f"compare takes {name} as float32 or complex64 data, exactly")
    if x.ndim == 0:
        raise ValueError(f"{name} is a single number; compare takes signals of at least one dimension")
    if not -x.ndim <= axis < x.ndim:
        raise ValueError(f"axis={axis} is not an axis of {name}, whose shape is {x.shape}")
    axis %= x.ndim
    if x.ndim == 1:
        return x.reshape(-1, 1)
    if axis != 0:
        x = np.moveaxis(x, axis, 0)
    return x.reshape(x.shape[0], math.prod(x.shape[1:]))


def compare(a: ArrayLike, b: ArrayLike, *, max_ulp: int = 0, any_nan: bool = False,
            axis: int = 0, names: tuple[str, str] | str = ("a", "b")) -> Comparison:
    """Compares two signals value by value, by bit pattern.

    ``a`` and ``b`` hold their samples (frames) along ``axis``: 1-d is one
    channel; 2-d is frames x channels with the default ``axis=0``, and
    channels x samples, the layout :func:`sfilter.lfilter` and SciPy take by
    default, with ``axis=-1``; the channels are the other axes in C order.
    Frame and channel numbers in the result are the index along ``axis`` and
    the channel's index over the others. Both are float32 or complex64 (or
    data of another dtype that those hold exactly, as :func:`sfilter.call`
    takes it). The distance between two numbers is
    counted in units in the last place, on the binary32 encodings laid out in
    numeric order: +0 and -0 are 1 apart. NaNs have no distance: a NaN
    against a number and two NaNs with other bit patterns are counted apart
    (``any_nan=True`` takes any NaN as equal to any other). Signals of other
    lengths are compared over the frames both have; with other channel
    counts, or one complex and one real, no value is compared.

    Returns a :class:`Comparison`: ``identical``, ``passed`` (within
    ``max_ulp``), ``first`` (the first :class:`Difference`, frame-major),
    ``differing_per_channel``, ``largest_ulp``, ``ulp_histogram``, ... The
    same facts as ``sfilter compare --json``; ``str()`` of it is the report
    ``sfilter compare`` prints, naming the signals by ``names`` (as the
    program names them by their files).

    Parameters
    ----------
    a, b : array_like
        The signals.
    max_ulp : int
        The distance that still passes.
    any_nan : bool
        Take any NaN as equal to any other.
    axis : int
        The axis of the samples.
    names : tuple of str
        How ``str()`` names a and b.

    Returns
    -------
    Comparison

    Raises
    ------
    ValueError
        A single number, an axis the signals lack, or a negative ``max_ulp``.
    TypeError
        ``names`` not two strings, or data float32 or complex64 cannot hold
        exactly.
    """
    max_ulp = int(max_ulp)
    if max_ulp < 0:
        raise ValueError(f"max_ulp must be at least 0, got {max_ulp}")
    axis = operator.index(axis)
    names = (names,) if isinstance(names, str) else tuple(names)
    if len(names) != 2 or not all(isinstance(n, str) for n in names):
        raise TypeError(f"names must be two strings, the names of a and b; got {names!r}")
    x, y = _frames(a, "a", axis), _frames(b, "b", axis)
    complex_ = (x.dtype == np.complex64, y.dtype == np.complex64)
    # Signals of other channel counts or complexity: the shapes alone.
    facts = _host.compare_signals(np.ascontiguousarray(x), np.ascontiguousarray(y), bool(any_nan))
    first = facts.pop("first")
    if first is not None:
        first = Difference(*first)
    return Comparison(a_shape=tuple(x.shape), b_shape=tuple(y.shape), complex=complex_,
                      max_ulp=max_ulp, names=names, first=first, **facts)
