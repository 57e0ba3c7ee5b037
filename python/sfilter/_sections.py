"""A filter as a cascade of sections: one plug-in call per section and block.

A filter given as (b, a) is one section; one given as ``sos`` (sections x 6,
each row b0, b1, b2, a0, a1, a2, as scipy.signal makes them) is a cascade:
each section filters the previous one's output. Every section is its own
chain of calls with its own state, so a cascade filtered block by block
gives, bit for bit, the result of running each section over the whole
signal in turn.
"""

from __future__ import annotations

import sys
import warnings

import numpy as np

from ._call import call_converted, cascade_call, cascade_split
from ._coefficients import coefficient_sections
from ._paths import SPLIT, plan
from ._stability import NonFiniteOutputWarning, has_problems, non_finite_text, warn_if_unstable
from ._state import SectionState, fields


def sections_of(b, a, sos, strict: bool, *, warn: bool = True) -> list[tuple[np.ndarray, np.ndarray]]:
    """The (b, a) of each section, as the filter uses them (float32 or complex64).

    With ``warn``, a StabilityWarning for each section that cannot give
    finite outputs (see :func:`warn_about`).

    Parameters
    ----------
    b, a, sos, strict
        As :func:`sfilter._coefficients.coefficient_sections` takes them.
    warn : bool
        Warn about unstable sections.

    Returns
    -------
    list of tuple of numpy.ndarray
        One ``(b, a)`` per section.
    """
    coefficients = coefficient_sections(b, a, sos, strict)
    if warn:
        warn_about(coefficients)
    return coefficients


def _in_package(frame) -> bool:
    name = frame.f_globals.get("__name__", "")
    return name == "sfilter" or name.startswith("sfilter.")


def _level_outside() -> int:
    """The stacklevel that points a warning, warned in the function that
    asks, at the first line outside this package: the user's call, however
    deep in it that function is."""
    level = 2  # the asking function's caller
    frame = sys._getframe(2)
    while frame is not None and _in_package(frame):
        frame = frame.f_back
        level += 1
    return level


def warn_about(coefficients) -> bool:
    """A StabilityWarning for each unstable section, pointing at the user's
    call; whether there was one (and the outputs are worth counting).

    Parameters
    ----------
    coefficients : sequence of tuple of numpy.ndarray
        Each section's ``(b, a)``.

    Returns
    -------
    bool
    """
    # Stable filters, the common case, skip the walk up the frames.
    for b, a in coefficients:
        if has_problems(b, a):
            break
    else:
        return False
    level = _level_outside() + 1  # warned from warn_if_unstable, one frame further
    for b, a in coefficients:
        warn_if_unstable(b, a, stacklevel=level)
    return True


def warn_non_finite(y: np.ndarray) -> None:
    """After a filter that warned: a NonFiniteOutputWarning that counts the
    outputs that are not finite, when any are.

    Parameters
    ----------
    y : numpy.ndarray
        The outputs.
    """
    text = non_finite_text(y)
    if text is not None:
        warnings.warn(text, NonFiniteOutputWarning, stacklevel=_level_outside())


def check_fits(state, coefficients) -> None:
    """Refuses a state made for other coefficients (compared by their bits).

    Parameters
    ----------
    state : State
    coefficients : sequence of tuple of numpy.ndarray
        The filter's ``(b, a)`` per section.

    Raises
    ------
    ValueError
        Another section count, or coefficients that differ, naming the first.
    """
    # Both are 1-d: the same dtype and bytes are the same shape. The loop
    # below finds what differs.
    if len(state.sections) == len(coefficients):
        for section, (b, a) in zip(state.sections, coefficients):
            if b.dtype != section.b.dtype or a.dtype != section.a.dtype or \
                    b.tobytes() != section.b.tobytes() or a.tobytes() != section.a.tobytes():
                break
        else:
            return
    if len(state.sections) != len(coefficients):
        raise ValueError(f"the state has {len(state.sections)} section(s); this filter has "
                         f"{len(coefficients)}")
    for k, (section, (b, a)) in enumerate(zip(state.sections, coefficients)):
        for name, mine, theirs in (("b", b, section.b), ("a", a, section.a)):
            if mine.dtype != theirs.dtype or mine.shape != theirs.shape or \
                    mine.tobytes() != theirs.tobytes():
                where = f"section {k}'s {name}" if len(coefficients) > 1 else name
                raise ValueError(f"the state was made for other coefficients: its {where} is "
                                 f"{theirs.dtype} {theirs.tolist()}, this filter's is "
                                 f"{mine.dtype} {mine.tolist()}")


def run_cascade(sections: tuple[SectionState, ...], columns: np.ndarray, workers=1):
    """Filters ``columns`` (samples x channels) through every section in order,
    each section's calls on ``workers`` threads (as :func:`sfilter.call`).

    Parameters
    ----------
    sections : tuple of SectionState
    columns : numpy.ndarray
        Samples x channels.
    workers : int or None
        As :func:`sfilter.call` takes it.

    Returns
    -------
    y : numpy.ndarray
        The last section's output.
    after : tuple of SectionState
        The sections' states after it.
    """
    y, after = run_sections([fields(section) for section in sections], columns, workers)
    return y, tuple(SectionState._unchecked(*section) for section in after)


def run_sections(sections, signal: np.ndarray, workers=1):
    """:func:`run_cascade` on sections as tuples (b, a, input_history,
    output_history, p, q) of what a call takes and returns: no objects made
    for a short block's state.

    Parameters
    ----------
    sections : sequence of tuple
    signal : numpy.ndarray
        Samples x channels.
    workers : int or None
        As :func:`sfilter.call` takes it.

    Returns
    -------
    y : numpy.ndarray
        The last section's output.
    after : list of tuple
        The sections after it, as the same tuples.
    """
    after = []
    if plan(workers, 0, len(sections)) is not SPLIT:
        # Short calls all in the native module, as sfilter.call's are; it
        # judges the size itself, and leaves any section whose inputs need
        # converting, and those after.
        signal, after = cascade_call()(sections, signal)
        if len(after) == len(sections):
            return signal, after
    if len(sections) - len(after) > 1:
        # Many samples through several sections: each block through all of
        # them in one pass, rather than the whole signal through each.
        done = cascade_split(sections[len(after):], signal, workers)
        if done is not None:
            return done[0], after + done[1]
    for b, a, input_history, output_history, p, q in sections[len(after):]:
        signal, input_history, output_history, p, q = call_converted(
            b, a, signal, input_history, output_history, float(p), float(q), workers)
        after.append((b, a, input_history, output_history, p, q))
    return signal, after
