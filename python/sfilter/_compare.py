"""Two signals compared value by value, by bit pattern."""

from __future__ import annotations

import math
import operator
from dataclasses import dataclass, field

import numpy as np

from ._binary32_text import bit_pattern, hex_float, shortest_decimal
from ._dtypes import as_single

_SIGN = np.uint32(0x80000000)


@dataclass(frozen=True)
class Difference:
    """One value that differs: where, both bit patterns, and how."""

    frame: int
    channel: int
    part: str  # "real", or "imag" for the imaginary part of a complex sample
    a_bits: int
    b_bits: int
    kind: str  # "ulp", "nan_against_number" or "nan_payload"
    ulp: int | None  # the distance, for kind "ulp"

    @property
    def a(self) -> np.float32:
        return np.uint32(self.a_bits).view(np.float32)

    @property
    def b(self) -> np.float32:
        return np.uint32(self.b_bits).view(np.float32)


def _plural(n: int, one: str, many: str) -> str:
    return f"{n} {one if n == 1 else many}"


def _value_text(bits: int) -> str:
    return f"{shortest_decimal(bits)} ({hex_float(bits)}, {bit_pattern(bits)})"


@dataclass(frozen=True)
class Comparison:
    """What :func:`compare` found. ``to_dict()`` holds the same facts as
    ``sfilter compare --json`` (less the file names); ``str()`` is the text
    ``sfilter compare`` prints, the signals named by ``names``."""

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

    @property
    def same_shape(self) -> bool:
        return self.a_shape == self.b_shape and self.complex[0] == self.complex[1]

    @property
    def comparable(self) -> bool:
        """The same channels and complexity: the values could be compared at all."""
        return self.a_shape[1] == self.b_shape[1] and self.complex[0] == self.complex[1]

    @property
    def differing(self) -> int:
        return int(self.differing_per_channel.sum())

    @property
    def identical(self) -> bool:
        """The same shape and every value the same bit for bit."""
        return self.same_shape and self.differing == 0

    @property
    def passed(self) -> bool:
        """Identical, or no two numbers more than ``max_ulp`` apart and no NaN
        differences (the CLI's exit status 0)."""
        return (self.same_shape and self.nan_against_number == 0
                and self.nan_payloads_differ == 0 and self.largest_ulp <= self.max_ulp)

    def __bool__(self) -> bool:
        raise TypeError("a Comparison has no truth value: ask .identical or .passed")

    def _shape_text(self, which: int) -> str:
        frames, channels = (self.a_shape, self.b_shape)[which]
        kind = "complex channel" if self.complex[which] else "channel"
        return f"{_plural(frames, 'frame', 'frames')} x {_plural(channels, kind, kind + 's')}"

    def __str__(self) -> str:
        """The report ``sfilter compare A B`` prints, line for line."""
        a, b = self.names
        both = f"{a} and {b}"
        if self.identical:
            return f"identical: {both}, {self._shape_text(0)}, every value the same bit for bit\n"
        if self.passed:
            lines = [f"within {_plural(self.max_ulp, 'ulp', 'ulps')}: {both}, {self._shape_text(0)}; "
                     f"{_plural(self.differing, 'value differs', 'values differ')}, by at most "
                     f"{_plural(self.largest_ulp, 'ulp', 'ulps')}"]
        else:
            lines = [f"different: {both}"]
        if not self.same_shape:
            lines.append(f"  {a} has {self._shape_text(0)}, {b} {self._shape_text(1)}")
        if not self.comparable:
            lines.append("  no values compared: the channels do not match")
            return "\n".join(lines) + "\n"
        d = self.first
        if d is not None:
            where = f"frame {d.frame}, channel {d.channel}"
            if self.complex[0]:
                where += ", imaginary part" if d.part == "imag" else ", real part"
            apart = {"ulp": f"{_plural(d.ulp or 0, 'ulp', 'ulps')} apart",
                     "nan_against_number": "a NaN against a number",
                     "nan_payload": "NaNs with other bit patterns"}[d.kind]
            lines.append(f"  first difference: {where}: {_value_text(d.a_bits)} in {a}, "
                         f"{_value_text(d.b_bits)} in {b}; {apart}")
        values = self.frames_compared * self.a_shape[1] * (2 if self.complex[0] else 1)
        line = (f"  differing values: {self.differing} of {values} in "
                f"{_plural(self.frames_compared, 'frame', 'frames')} compared")
        per_channel = ", ".join(f"channel {c}: {n}" for c, n in enumerate(self.differing_per_channel) if n)
        lines.append(line + (f" ({per_channel})" if per_channel else ""))
        if self.differing > self.nan_against_number + self.nan_payloads_differ:
            buckets = ", ".join(f"{lo}{'' if lo == hi else f'-{hi}'}: {n}"
                                for lo, hi, n in self.ulp_histogram)
            lines.append(f"  largest distance: {_plural(self.largest_ulp, 'ulp', 'ulps')}; "
                         f"values by distance in ulps: {buckets}")
        if self.nan_against_number:
            lines.append(f"  a NaN against a number: {self.nan_against_number}")
        if self.nan_payloads_differ:
            lines.append(f"  NaNs with other bit patterns: {self.nan_payloads_differ}")
        return "\n".join(lines) + "\n"

    def to_dict(self) -> dict:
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


def _values(x: np.ndarray) -> np.ndarray:
    """Frame-major binary32 bit patterns: (frames, values per frame), a
    complex sample's real part before its imaginary part."""
    if x.dtype == np.complex64:
        parts = np.empty((x.shape[0], x.shape[1], 2), np.float32)
        parts[..., 0], parts[..., 1] = x.real, x.imag
        x = parts.reshape(x.shape[0], -1)
    return np.ascontiguousarray(x).view(np.uint32)


def _ordered(bits: np.ndarray) -> np.ndarray:
    return np.where(bits & _SIGN, ~bits, bits | _SIGN).astype(np.int64)


def _is_nan(bits: np.ndarray) -> np.ndarray:
    return (bits & np.uint32(0x7FFFFFFF)) > np.uint32(0x7F800000)


def compare(a, b, *, max_ulp: int = 0, any_nan: bool = False, axis: int = 0,
            names: tuple = ("a", "b")) -> Comparison:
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
    facts = dict(a_shape=tuple(x.shape), b_shape=tuple(y.shape), complex=complex_, max_ulp=max_ulp,
                 names=names)
    if x.shape[1] != y.shape[1] or complex_[0] != complex_[1]:
        # No value compared: only the shapes are reported.
        return Comparison(**facts, frames_compared=0, differing_per_channel=np.zeros(0, np.int64),
                          largest_ulp=0, ulp_histogram=[], nan_against_number=0,
                          nan_payloads_differ=0)
    frames = min(x.shape[0], y.shape[0])
    parts = 2 if complex_[0] else 1
    channels = x.shape[1]
    u = _values(x[:frames]).reshape(-1)
    v = _values(y[:frames]).reshape(-1)
    # Everything past this line looks only at the values that differ.
    where = np.flatnonzero(u != v)
    p, q = u[where], v[where]
    nan_p, nan_q = _is_nan(p), _is_nan(q)
    if any_nan:
        keep = ~(nan_p & nan_q)
        where, p, q, nan_p, nan_q = where[keep], p[keep], q[keep], nan_p[keep], nan_q[keep]
    numbers = ~nan_p & ~nan_q
    nan_payload = nan_p & nan_q
    distance = np.where(numbers, np.abs(_ordered(p) - _ordered(q)), 0)
    per_channel = np.bincount((where % (channels * parts)) // parts,
                              minlength=channels).astype(np.int64)
    histogram = []
    if numbers.any():
        buckets = np.frexp(distance[numbers].astype(np.float64))[1] - 1  # floor(log2 d), exactly
        counts = np.bincount(buckets, minlength=32)
        histogram = [(1 << k, (2 << k) - 1, int(n)) for k, n in enumerate(counts) if n]

    first = None
    if where.size:
        frame, lane = divmod(int(where[0]), channels * parts)
        kind = "ulp" if numbers[0] else "nan_payload" if nan_payload[0] else "nan_against_number"
        first = Difference(frame, lane // parts, "imag" if lane % parts else "real", int(p[0]),
                           int(q[0]), kind, int(distance[0]) if kind == "ulp" else None)
    return Comparison(**facts, frames_compared=frames, differing_per_channel=per_channel,
                      largest_ulp=int(distance.max()) if distance.size else 0,
                      ulp_histogram=histogram,
                      nan_against_number=int((nan_p != nan_q).sum()),
                      nan_payloads_differ=int(nan_payload.sum()), first=first)
