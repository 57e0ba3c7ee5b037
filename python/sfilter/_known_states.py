"""States to start a filter from other than rest: from known past samples, or a steady state."""

from __future__ import annotations

import math

import numpy as np

from ._dtypes import COMPLEX64, FLOAT32, as_single
from ._sections import sections_of
from ._state import SectionState, State


def _last_rows(values: np.ndarray, rows: int, channels: int, name: str) -> np.ndarray:
    """The last ``rows`` samples of each channel, oldest first; zeros where none were given."""
    history = np.zeros((rows, channels), values.dtype, order="F")
    if values.shape[1] != channels:
        raise ValueError(f"{name} has {values.shape[1]} channels; x_past has {channels}")
    given = min(rows, values.shape[0])
    if given:
        history[rows - given:] = values[values.shape[0] - given:]
    return history


def _columns(value, name: str, axis: int, strict: bool) -> np.ndarray:
    array = as_single(value, name, strict)
    if array.ndim == 0:
        array = array.reshape(1)
    moved = np.moveaxis(array, axis if array.ndim > 1 else 0, 0)
    return moved.reshape(moved.shape[0], math.prod(moved.shape[1:]))


def state_from_past(b, a, x_past, y_past, axis: int = -1, *, strict: bool = False) -> State:
    """The state of the filter (b, a) whose last inputs were ``x_past`` and last outputs ``y_past``.

    What ``scipy.signal.lfiltic`` takes, and exactly what a direct-form I
    filter's memory is: its last nb inputs and last na - 1 outputs. Both are
    in time order along ``axis`` (the last by default, newest last), the
    other axes holding the channels as in :func:`sfilter.lfilter`. Only the
    last nb inputs and na - 1 outputs matter; fewer stand for a filter that
    was at rest before them (zeros). The histories are those samples in time
    order, positions 0, so that::

        y_next = sfilter.lfilter(b, a, x_next, state=sfilter.state_from_past(b, a, x, y))

    is, bit for bit, the continuation of ``y = sfilter.lfilter(b, a, x)``.
    The dtype rules of :func:`sfilter.call` apply to all four.

    Parameters
    ----------
    b, a : array_like
        The filter's coefficients.
    x_past, y_past : array_like
        The last inputs and outputs, in time order along ``axis``.
    axis : int
        The axis of the samples.
    strict : bool
        Refuse data float32 or complex64 cannot hold exactly.

    Returns
    -------
    State
        One section, histories in time order, positions 0.

    Raises
    ------
    ValueError
        ``y_past`` of other channels than ``x_past``.
    """
    [(b, a)] = sections_of(b, a, None, strict, warn=False)
    x = _columns(x_past, "x_past", axis, strict)
    y = _columns(y_past, "y_past", axis, strict)
    channels = x.shape[1]
    return State((SectionState(b, a, _last_rows(x, b.size, channels, "x_past"),
                               _last_rows(y, a.size - 1, channels, "y_past")),),
                 frames=x.shape[0], complex_signal=x.dtype == COMPLEX64)


def steady_state(b=None, a=None, *, sos=None, value=1.0, channels: int = 1,
                 strict: bool = False) -> State:
    """The state of a filter that has seen the constant input ``value`` forever.

    The rule: every row of a section's input history holds ``value`` (as
    float32, or complex64), and every row of its output history the exact
    steady output ``value * sum(b) / sum(a)``, computed in float64 from the
    float32 coefficients and rounded once to the nearest float32. In a
    cascade, each section's constant input is the previous section's output
    so computed. This is the state of exact arithmetic (what
    ``scipy.signal.lfilter_zi`` describes for its structure); the binary32
    recursion started there keeps a constant input's output at that value
    to within its rounding, and exactly where the arithmetic is exact.

    ValueError when a section's ``sum(a)`` is 0 (a pole at z = 1: no steady state).

    Parameters
    ----------
    b, a : array_like, optional
        A filter of one section.
    sos : array_like, optional
        A cascade, sections x 6, instead of ``b`` and ``a``.
    value : number
        The constant input.
    channels : int
    strict : bool
        Refuse data float32 or complex64 cannot hold exactly.

    Returns
    -------
    State

    Raises
    ------
    ValueError
        ``value`` not one number, or a section whose ``sum(a)`` is 0.
    """
    coefficients = sections_of(b, a, sos, strict, warn=False)
    constant = as_single(value, "value", strict)
    if constant.size != 1:
        raise ValueError(f"value must be one number, got shape {constant.shape}")
    constant = constant.reshape(())
    complex_signal = constant.dtype == COMPLEX64
    sections = []
    for k, (sb, sa) in enumerate(coefficients):
        wide = np.complex128 if constant.dtype == COMPLEX64 or sb.dtype == COMPLEX64 or \
            sa.dtype == COMPLEX64 else np.float64
        gain_b, gain_a = sb.astype(wide).sum(), sa.astype(wide).sum()
        if gain_a == 0:
            where = f"section {k}: " if len(coefficients) > 1 else ""
            raise ValueError(f"{where}sum(a) is 0, a pole at z = 1: the filter has no steady state")
        single = COMPLEX64 if wide is np.complex128 else FLOAT32
        with np.errstate(over="ignore", invalid="ignore"):
            output = np.asarray(constant.astype(wide) * gain_b / gain_a).astype(single)
        sections.append(SectionState(
            sb, sa,
            np.full((sb.size, channels), constant.astype(single), order="F"),
            np.full((sa.size - 1, channels), output, order="F")))
        constant = output
    return State(tuple(sections), complex_signal=complex_signal)
