"""Two signals compared value by value, by bit pattern."""

from __future__ import annotations

import json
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
        The frames both have, when their channels match (after ``skip`` and
        a lag).
    differing_per_channel : numpy.ndarray
        The values that differ in each channel.
    largest_ulp : int
        In LSBs for integer signals.
    ulp_histogram : list of tuple
        (from, to, count) for each non-empty bucket [2^k, 2^(k+1) - 1].
    nan_against_number, nan_payloads_differ : int
    first : Difference or None
    names : tuple of str
        How the text names the two signals.
    nan_payloads_ignored : int
        With ``any_nan``: the NaNs taken as equal although their bit
        patterns differ.
    text : str
        The program's text report (``str()``).
    report : dict
        The program's JSON report: every fact, the SNRs, largest errors,
        differences, runs, blocks, lag and reference included
        (``docs/cli/compare.md``); ``to_dict()`` is it less the file names.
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
    # The program's report of these facts: its text and its JSON object.
    text: str = field(default="", repr=False)
    report: dict = field(default_factory=dict, repr=False)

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
        """Every criterion given passes (the CLI's exit status 0): ``max_ulp``
        (the one criterion when no other is given), ``abs``/``rel``,
        ``min_snr``, and the same shape."""
        return self.report["passed"]

    @property
    def failed(self) -> list:
        """The criteria that fail, by the program's option names
        ("--max-ulp", "--abs/--rel", "--min-snr", "the shape")."""
        return list(self.report["failed"])

    @property
    def snr_db(self):
        """The SNR of b against a over all channels, in dB: a float, "inf"
        when no value differs, or None when a NaN or infinity differs."""
        return self.report["snr_db"]

    @property
    def differences(self) -> list:
        """The first differing values (up to ``differences``), as dicts."""
        return self.report["differences"]

    @property
    def runs(self) -> dict:
        """Runs of consecutive differing frames: ``count`` and the first ``kept``."""
        return self.report["runs"]

    @property
    def blocks(self):
        """With ``block``: whether the differences start at block boundaries."""
        return self.report["blocks"]

    @property
    def lag(self):
        """With ``lag``: the lag found (b's frame n + lag against a's frame n)."""
        return self.report["lag"]

    def __bool__(self) -> bool:
        raise TypeError("a Comparison has no truth value: ask .identical or .passed")

    def __str__(self) -> str:
        """The report ``sfilter compare A B`` prints, line for line."""
        return self.text

    def to_dict(self) -> dict:
        """The facts as ``sfilter compare --json`` prints them, less the file names.

        Returns
        -------
        dict
        """
        facts = json.loads(json.dumps(self.report))
        for side in ("a", "b"):
            facts[side].pop("file", None)
        return facts


_INTEGERS = (np.dtype(np.int16), np.dtype(np.int32))


def _frames(value, name: str, axis: int) -> np.ndarray:
    """(frames, channels) float32, or complex64: the samples along ``axis``,
    the channels over the other axes in C order. Integer samples (int16,
    int32) come as their 32-bit two's-complement words viewed as float32."""
    if isinstance(value, np.ndarray) and value.dtype in _INTEGERS:
        x = value.astype(np.int32).view(np.float32)
    else:
        # Compared as they are: data float32 cannot hold exactly is never rounded here.
        x = as_single(value, name, strict=True,
                      advice=f"compare takes {name} as float32 or complex64 data, exactly, "
                             "or as int16 or int32 integers")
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


def _count(value, name: str, least: int = 0) -> int:
    value = operator.index(value)
    if value < least:
        raise ValueError(f"{name} must be at least {least}, got {value}")
    return value


def compare(a: ArrayLike, b: ArrayLike, *, max_ulp: int | None = None, any_nan: bool = False,
            axis: int = 0, names: tuple[str, str] | str = ("a", "b"),
            abs: float | None = None, rel: float | None = None,  # noqa: A002 - the program's names
            min_snr: float | None = None, differences: int = 10, skip: int = 0,
            lag: int | str | None = None, block: int | None = None,
            reference: ArrayLike | None = None) -> Comparison:
    """Compares two signals value by value, by bit pattern, as ``sfilter
    compare`` does.

    ``a`` and ``b`` hold their samples (frames) along ``axis``: 1-d is one
    channel; 2-d is frames x channels with the default ``axis=0``, and
    channels x samples, the layout :func:`sfilter.lfilter` and SciPy take by
    default, with ``axis=-1``; the channels are the other axes in C order.
    Frame and channel numbers in the result are the index along ``axis`` and
    the channel's index over the others. Both are float32 or complex64 (or
    data of another dtype that those hold exactly, as :func:`sfilter.call`
    takes it), or both int16/int32 integers, whose differences count in
    LSBs. The distance between two numbers is counted in units in the last
    place, on the binary32 encodings laid out in numeric order: +0 and -0
    are 1 apart. NaNs have no distance: a NaN against a number and two NaNs
    with other bit patterns are counted apart (``any_nan=True`` takes any NaN
    as equal to any other). Signals of other lengths are compared over the
    frames both have; with other channel counts, or one complex and one
    real, no value is compared.

    Beside the distances it measures the SNR of b against a (a the
    reference), the largest absolute and relative errors, the first
    ``differences`` differing values, runs of differing frames, sign flips
    and NaN or infinity mismatches; ``skip`` leaves out a warm-up, ``lag``
    finds and applies b's delay, ``block`` tells whether the differences
    start at block boundaries, and ``reference`` (float64, a's shape) says
    which of a and b is the more accurate. ``docs/cli/compare.md`` defines
    every fact.

    Parameters
    ----------
    a, b : array_like
        The signals.
    max_ulp : int or None
        The distance that still passes; the one criterion (0) when none of
        ``max_ulp``, ``abs``, ``rel``, ``min_snr`` is given.
    any_nan : bool
        Take any NaN as equal to any other.
    axis : int
        The axis of the samples.
    names : tuple of str
        How ``str()`` names a and b.
    abs, rel : float or None
        Pass where ``|b - a| <= abs + rel * |a|`` for every value.
    min_snr : float or None
        Pass when the SNR, every channel's and the overall, is at least this, in dB.
    differences : int
        How many differing values to list.
    skip : int
        Frames of a (and b) left out at the start.
    lag : int, "auto" or None
        Find the lag ``|lag| <= K`` (``"auto"``: 64) over the first 65536
        frames at which b matches a best, and compare with it applied.
    block : int or None
        The block length to test the differences' onsets against.
    reference : array_like or None
        float64, the shape of a's (frames, channels): the exact output.

    Returns
    -------
    Comparison

    Raises
    ------
    ValueError
        A single number, an axis the signals lack, a negative count, or a
        reference of another shape.
    TypeError
        ``names`` not two strings, data float32 or complex64 cannot hold
        exactly, or one signal binary32 and the other integers.
    """
    if max_ulp is not None:
        max_ulp = _count(max_ulp, "max_ulp")
    for value, what in ((abs, "abs"), (rel, "rel")):
        if value is not None and not float(value) >= 0:
            raise ValueError(f"{what} must be a number of at least 0, got {value!r}")
    if lag == "auto":
        lag = 64
    elif lag is not None:
        if isinstance(lag, str):
            raise ValueError(f"lag must be 'auto' or a largest lag of at least 0, got {lag!r}")
        lag = _count(lag, "lag")
    axis = operator.index(axis)
    names = (names,) if isinstance(names, str) else tuple(names)
    if len(names) != 2 or not all(isinstance(n, str) for n in names):
        raise TypeError(f"names must be two strings, the names of a and b; got {names!r}")
    integer = tuple(isinstance(v, np.ndarray) and v.dtype in _INTEGERS for v in (a, b))
    x, y = _frames(a, "a", axis), _frames(b, "b", axis)
    if reference is not None:
        r = np.asarray(reference, dtype=np.float64)
        r = r.reshape(-1, 1) if r.ndim == 1 else np.moveaxis(r, axis, 0)
        reference = np.ascontiguousarray(r.reshape(r.shape[0], -1))
    complex_ = (x.dtype == np.complex64, y.dtype == np.complex64)
    how = dict(names=names, any_nan=bool(any_nan), max_ulp=max_ulp,
               abs=None if abs is None else float(abs), rel=None if rel is None else float(rel),
               min_snr=None if min_snr is None else float(min_snr),
               differences=_count(differences, "differences"), skip=_count(skip, "skip"),
               lag=lag, block=0 if block is None else _count(block, "block", 1),
               reference=reference, integer=integer)
    facts = _host.compare_signals(np.ascontiguousarray(x), np.ascontiguousarray(y), how)
    first = facts.pop("first")
    if first is not None:
        first = Difference(*first)
    report = json.loads(facts.pop("json"))
    return Comparison(a_shape=tuple(x.shape), b_shape=tuple(y.shape), complex=complex_,
                      max_ulp=report["max_ulp"], names=names, first=first,
                      report=report, **facts)
