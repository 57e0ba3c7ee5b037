"""Which way a call goes: the one rule every entry asks.

A call takes one of four paths:

``SHORT``
    lfilter's commonest call: one section from rest, a 1-d signal, only the
    output wanted; the native module makes the call and builds nothing else.
``PLAIN``
    one plug-in call in the native module on inputs it takes as they are
    (``sfilter.call``'s call, one block of ``Filter.process``).
``CASCADE``
    the sections of a filter one plug-in call after another in the native
    module, each one's output the next one's signal.
``SPLIT``
    a call filtered on several threads by channel groups, or on one in
    blocks of rows (sfilter._workers): for many samples, or when the caller
    asks for threads.

The native paths are tried first whenever the caller leaves the threads to
choose (``workers=None``) or asks for one (``workers=1``) and the signal is
small; the native module judges a signal not yet measured by the split
rule's own test (engine/calls/channel_split.h, ``staysWhole``: a call the
rule keeps on one thread in one block), so that a small call costs the
same either way. Each falls back to the converting Python path for inputs
it does not take as they are or a call the rule cuts, and the Python path
asks again once they are converted.
"""

from __future__ import annotations

from typing import Final, Literal

from ._workers import SMALLEST_SPLIT_CALL

Path = Literal["short", "plain", "cascade", "split"]

SHORT: Final = "short"
PLAIN: Final = "plain"
CASCADE: Final = "cascade"
SPLIT: Final = "split"


def plan(workers: int | None, samples: int = 0, sections: int = 1,
         output_only: bool = False) -> Path:
    """The path of a call.

    Parameters
    ----------
    workers : int or None
        The ``workers`` the caller gave: None (let the call choose), 1 (one
        thread), any other count.
    samples : int
        Samples x channels of the signal, when known (0 when the inputs are
        not yet converted: the native paths judge the size themselves).
    sections : int
        Sections the signal runs through, one call each; 0 when not known
        yet.
    output_only : bool
        One section from rest whose output is all that is wanted (no state
        given or returned, a 1-d signal).

    Returns
    -------
    {"short", "plain", "cascade", "split"}
        :data:`SHORT` when ``output_only`` and one section; :data:`PLAIN`
        for one section, :data:`CASCADE` for several (or not known); all
        three only when ``workers`` is None or 1 and ``samples`` is below
        SMALLEST_SPLIT_CALL. Else :data:`SPLIT`, which the caller's Python
        path weighs further (it may still make one call: see
        sfilter._call.call_converted).
    """
    if (workers is None or workers == 1) and samples < SMALLEST_SPLIT_CALL:
        if sections == 1:
            return SHORT if output_only else PLAIN
        return CASCADE
    return SPLIT
