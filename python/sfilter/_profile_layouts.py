"""SciPy's sos rows in a kernel profile's own coefficient layout, and back.

The conversions are the engine's (``engine/profiles/coefficient_layouts.h``,
through ``_host``): each row divided by its a0 and rounded once to the
profile's type; the way back is exact.
"""

from __future__ import annotations

from typing import NamedTuple

import numpy as np
from numpy.typing import ArrayLike

from . import _host

_DTYPES = {"binary32": np.float32, "q15": np.int16, "q31": np.int32}


class ProfileCoefficients(NamedTuple):
    """Coefficients in a profile's layout and the post shift they need.

    Attributes
    ----------
    coefficients : numpy.ndarray
        float32 for a binary32 profile, int16 for a q15 one, int32 for a q31
        one: the profile's array, stage after stage, 1-d; for
        ``"audio-weaver"`` the 5 x N matrix ``[b0; b1; b2; a1; a2]``, one
        column per stage.
    post_shift : int
        The fixed-point profiles' postShift; 0 for binary32 ones.
    """

    coefficients: np.ndarray
    post_shift: int


def _layout(name: str):
    if not isinstance(name, str):
        raise TypeError(f"profile must be a profile's name (a str), not {type(name).__name__}")
    for layout in _host.coefficient_layouts():
        if layout[0] == name:
            return layout
    known = ", ".join(layout[0] for layout in _host.coefficient_layouts())
    raise ValueError(f"profile {name!r} is not a profile or layout; expected one of {known}")


def _rows(sos: ArrayLike) -> np.ndarray:
    rows = np.asarray(sos)
    if rows.ndim == 1 and rows.size == 6:
        rows = rows.reshape(1, 6)
    if rows.ndim != 2 or rows.shape[1] != 6 or rows.shape[0] == 0:
        raise ValueError(f"sos has shape {rows.shape}; expected (sections, 6), at least one section")
    if rows.dtype.kind not in "fiu":
        raise TypeError(f"sos has dtype {rows.dtype}; expected real numbers")
    return rows.astype(np.float64)


def profile_coefficients(sos: ArrayLike, profile: str, post_shift: int | None = None) -> ProfileCoefficients:
    """The coefficients a firmware library runs for ``sos``, in its layout.

    Parameters
    ----------
    sos : array_like, shape (sections, 6)
        SciPy's second-order sections ``(b0, b1, b2, a0, a1, a2)``, as
        ``scipy.signal`` designs them (float64 taken as it is; each row is
        divided by its a0 in double and rounded once).
    profile : str
        A kernel profile's name (``"cmsis-df1-f32"``, ``"ti-biquad-f32"``,
        ``"cmsis-df1-q15"``, ... as in docs/profiles.md), or
        ``"audio-weaver"`` for Audio Weaver's biquad cascade matrix.
    post_shift : int or None
        For the fixed-point profiles: the postShift to use; None chooses the
        smallest that holds every coefficient.

    Returns
    -------
    ProfileCoefficients
        ``(coefficients, post_shift)``.

    Raises
    ------
    ValueError
        An unknown profile, a malformed sos, a coefficient the layout cannot
        hold at ``post_shift``, a post_shift for a binary32 profile.
    """
    layout = _layout(profile)
    values, shift = _host.layout_of_sos(profile, np.ascontiguousarray(_rows(sos)).ravel(),
                                        None if post_shift is None else int(post_shift))
    coefficients = values.astype(_DTYPES[layout[2]])
    if profile == "audio-weaver":
        coefficients = coefficients.reshape(5, -1)
    return ProfileCoefficients(coefficients, int(shift))


def sos_from_profile(coefficients: ArrayLike, profile: str, post_shift: int = 0) -> np.ndarray:
    """SciPy's sos rows (a0 = 1) of coefficients in a profile's layout, exactly.

    Parameters
    ----------
    coefficients : array_like
        The profile's array, stage after stage (any shape, read in C order);
        for ``"audio-weaver"`` the 5 x N matrix, one column per stage. Binary32
        layouts take float32 values (or values float32 holds exactly), the
        fixed-point ones integers.
    profile : str
        As for :func:`profile_coefficients`.
    post_shift : int
        The fixed-point layouts' postShift.

    Returns
    -------
    numpy.ndarray, shape (sections, 6), float64

    Raises
    ------
    ValueError
        A value count that is no multiple of the stage's, a value the layout
        cannot hold, a q15 pad that is not 0, an order-4 ``ti-iir-f32``
        section (which does not split back into rows).
    """
    _layout(profile)
    values = np.asarray(coefficients)
    if values.dtype.kind not in "fiu":
        raise TypeError(f"coefficients have dtype {values.dtype}; expected real numbers")
    flat = np.ascontiguousarray(values, dtype=np.float64).ravel()
    return _host.sos_of_layout(profile, flat, int(post_shift)).reshape(-1, 6)
