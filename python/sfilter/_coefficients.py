"""A filter's coefficients as the plug-in takes them: the (b, a) of each section."""

from __future__ import annotations

import numpy as np

from ._dtypes import as_coefficients, as_single


def coefficient_sections(b, a, sos, strict: bool) -> list[tuple[np.ndarray, np.ndarray]]:
    """The (b, a) of each section, as the filter uses them (float32 or complex64).

    Parameters
    ----------
    b, a : array_like or None
        The coefficients of a filter given as one section; ``a`` defaults to 1.
    sos : array_like or None
        A cascade, sections x 6, each row b0, b1, b2, a0, a1, a2; instead of
        ``b`` and ``a``.
    strict : bool
        Refuse data that float32 or complex64 cannot hold exactly.

    Returns
    -------
    list of tuple of numpy.ndarray
        One ``(b, a)`` pair of 1-d arrays per section.

    Raises
    ------
    TypeError
        Both forms given, or neither.
    ValueError
        ``sos`` not of shape (sections, 6), or an empty ``b`` or ``a``.
    """
    if sos is not None:
        if b is not None or a is not None:
            raise TypeError("give b and a, or sos, not both")
        array = as_single(sos, "sos", strict)
        if array.ndim != 2 or array.shape[1] != 6 or array.shape[0] == 0:
            raise ValueError(f"sos must have shape (sections, 6), each row b0, b1, b2, a0, a1, a2; "
                             f"got shape {array.shape}")
        return [(np.array(row[:3]), np.array(row[3:])) for row in array]
    if b is None:
        raise TypeError("give the coefficients: b and a, or sos")
    b = as_coefficients(b, "b", strict)
    a = as_coefficients(1.0 if a is None else a, "a", strict)
    if b.size == 0 or a.size == 0:
        name = "b" if b.size == 0 else "a"
        raise ValueError(f"{name} is empty; a filter needs at least one coefficient in b and in a")
    return [(b, a)]
