"""Which filter a device ran: every kernel profile and the default filter,
as intended and with the common mistakes, against the device's output bit
for bit. The candidates and their runs are the engine's
(``engine/profiles/explain.h``), as ``sfilter explain`` runs them."""

from __future__ import annotations

import json
from dataclasses import dataclass, field

import numpy as np
from numpy.typing import ArrayLike

from . import _host
from ._profile_layouts import _rows, sos_from_profile

_ELEMENTS = {np.dtype(np.float32): "binary32", np.dtype(np.int16): "int16", np.dtype(np.int32): "int32"}


@dataclass(frozen=True)
class Candidate:
    """One filter run and how its output compares with the device's.

    Attributes
    ----------
    name : str
        ``"cmsis-df1-f32"``, ``"default, a0 not divided out"``, ...
    filter : str
        A profile's name, or ``"default"``.
    mistake : str
        ``"none"``, ``"a0_not_divided"``, ``"feedback_sign_flipped"``,
        ``"a1_a2_swapped"`` or ``"state_reset"``.
    block : int or None
        The block length of a ``"state_reset"``.
    post_shift : int or None
        A fixed-point candidate's postShift.
    ran : bool
        Whether it ran.
    not_run : str or None
        Why it could not run (coefficients the profile cannot hold, ...).
    identical : bool
    differing : int
    largest_distance : int or None
        In ulps (binary32) or integer steps (fixed point); None when a NaN
        meets a number, or the candidate did not run.
    first : dict or None
        ``frame``, ``channel``, and the ``device`` and ``candidate`` values
        there: binary32 bit patterns, or the integers themselves.
    """

    name: str
    filter: str
    mistake: str
    block: int | None
    post_shift: int | None
    ran: bool
    not_run: str | None
    identical: bool
    differing: int
    largest_distance: int | None
    nan_against_number: int
    first: dict | None


@dataclass(frozen=True)
class Explanation:
    """What :func:`explain` found; ``to_dict()`` holds the facts of ``sfilter
    explain --json`` and ``str()`` is the text ``sfilter explain`` prints.

    Attributes
    ----------
    matches : list of str
        Every candidate that reproduces the device output bit for bit.
    nearest_by_first_difference, nearest_by_distance : str or None
        When none matches: the candidate whose first difference comes
        latest, and the one with the smallest largest distance.
    candidates : list of Candidate
    element : str
        ``"binary32"``, ``"int16"`` or ``"int32"``.
    post_shift : int or None
        The fixed-point profiles' postShift.
    """

    element: str
    frames: int
    channels: int
    post_shift: int | None
    matches: list
    nearest_by_first_difference: str | None
    nearest_by_distance: str | None
    distance_unit: str
    candidates: list = field(default_factory=list)
    text: str = field(default="", repr=False)

    def to_dict(self) -> dict:
        """The facts of ``sfilter explain --json``."""
        facts = {k: getattr(self, k) for k in ("element", "frames", "channels", "post_shift", "matches",
                                                "nearest_by_first_difference", "nearest_by_distance",
                                                "distance_unit")}
        facts["candidates"] = [dict(vars(c)) for c in self.candidates]
        return facts

    def __str__(self) -> str:
        return self.text


def _signal(value, name: str) -> np.ndarray:
    array = np.asarray(value)
    if array.dtype not in _ELEMENTS:
        raise TypeError(f"{name} has dtype {array.dtype}; expected float32, int16 or int32 samples "
                        "(a device's own; nothing is converted)")
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        raise ValueError(f"{name} has {array.ndim} dimensions; expected (frames,) or (frames, channels)")
    return array


def _words(array: np.ndarray) -> np.ndarray:
    """Channel-major 32-bit words: binary32 bit patterns, integers sign-extended."""
    if array.dtype == np.float32:
        words = array.view(np.uint32)
    else:
        words = array.astype(np.int32).view(np.uint32)
    return np.ascontiguousarray(words.T).ravel()


def explain(x: ArrayLike, device_y: ArrayLike, b: ArrayLike | None = None, a: ArrayLike | None = None,
            sos: ArrayLike | None = None, *, layout: str | None = None, coefficients: ArrayLike | None = None,
            post_shift: int | None = None, block: int | None = None) -> Explanation:
    """Which filter, or which mistake, produced ``device_y`` from ``x``.

    Every kernel profile whose samples are the signal's (binary32 profiles
    for float32 signals, q15 for int16, q31 for int32) and, for float32,
    the default filter run on the whole of ``x`` from rest, each as intended
    and with each common mistake: a0 not divided out, the feedback's sign
    flipped, a1 and a2 swapped, the state reset every ``block`` samples
    (without ``block``: 16, 32, ... 4096, and the audio frame lengths 80,
    160, 240, 320, 441, 480, 882, 960 and 1920 that divide the signal's
    length, each below that length).

    Parameters
    ----------
    x, device_y : array_like, shape (frames,) or (frames, channels)
        The input the device was fed and what it produced: float32, int16 or
        int32, the same dtype and shape.
    b, a : array_like, optional
        The filter, at most three values each (a defaults to 1), as float32.
    sos : array_like, shape (sections, 6), optional
        A cascade, as float32, instead of b and a.
    layout, coefficients : optional
        Coefficients in a firmware layout instead (see
        :func:`profile_coefficients`), with ``post_shift`` for a fixed-point one.
    post_shift : int, optional
        The fixed-point profiles' postShift (default: the smallest that holds
        the coefficients; with a fixed-point ``layout``, that of its values).
    block : int, optional
        The device's block length.

    Returns
    -------
    Explanation
    """
    x = _signal(x, "x")
    device_y = _signal(device_y, "device_y")
    if x.dtype != device_y.dtype or x.shape != device_y.shape:
        raise ValueError(f"x is {x.dtype} of shape {x.shape} and device_y {device_y.dtype} of shape "
                         f"{device_y.shape}; expected the same dtype and shape")
    given = [name for name, v in (("b", b), ("sos", sos), ("layout", layout)) if v is not None]
    if len(given) != 1:
        raise TypeError("give one of b (with a), sos, or layout with coefficients"
                        + (f"; got {', '.join(given)}" if given else ""))
    b_lengths: list = []
    a_lengths: list = []
    shift = post_shift
    if layout is not None:
        if coefficients is None:
            raise TypeError("layout needs its coefficients")
        rows = sos_from_profile(coefficients, layout, 0 if post_shift is None else post_shift)
    elif sos is not None:
        rows = _rows(np.asarray(sos, dtype=np.float32))
    else:
        bs = np.atleast_1d(np.asarray(b, dtype=np.float32))
        as_ = np.atleast_1d(np.asarray(1.0 if a is None else a, dtype=np.float32))
        for name, v in (("b", bs), ("a", as_)):
            if v.ndim != 1 or not 1 <= v.size <= 3:
                raise ValueError(f"{name} has shape {v.shape}; the profiles run second-order sections "
                                 "(1 to 3 values; give a cascade as sos)")
        rows = np.zeros((1, 6))
        rows[0, :bs.size] = bs
        rows[0, 3:3 + as_.size] = as_
        b_lengths, a_lengths = [bs.size], [as_.size]
    frames, channels = x.shape
    report, text = _host.explain(np.ascontiguousarray(rows, dtype=np.float64).ravel(), b_lengths, a_lengths,
                                 None if shift is None else int(shift), None if block is None else int(block),
                                 _ELEMENTS[x.dtype], _words(x), _words(device_y), frames, channels)
    facts = json.loads(report)
    candidates = [Candidate(**{k: c[k] for k in Candidate.__dataclass_fields__}) for c in facts.pop("candidates")]
    return Explanation(candidates=candidates, text=text, **facts)
