"""The time chunks of one channel group filtered side by side, exactly.

The output from a sample on depends only on the input from there on and the
state there (each section's last nb inputs and na - 1 outputs, in order).
So every time chunk after the first gets a task of its own that guesses the
state it starts from -- the state the ``warm_up`` samples before it reach
from rest, every chunk's made by one call -- and filters the chunk from
that guess in one pass. These tasks need only input, so they all run at
once. One task then holds the guesses of a run of chunks, boundary by
boundary in order, against the true state the chunk before ended in. Equal, bit for bit: the guessed output and final state are
the true ones. Else the chunk is filtered again from the true state beside
the guessed run, in growing pieces, until the two hold the same state at
the same sample; the guessed outputs from there on are exact. A chunk whose
re-run never meets the guessed one is the re-run alone: at worst the chunks
are filtered in order, and the result is always that of one call over the
whole signal.

How long the warm-up is comes from the coefficients (:func:`warm_up_of`):
deterministic noise is filtered from rest and from another state side by
side, and where the two runs' outputs stop differing is how long a guess
takes to become exact. A filter whose two runs never meet (high-order (b, a)
forms, poles at or next to the unit circle) has no warm-up, and its chunks
are filtered in order as ever.
"""

from __future__ import annotations

import functools
import math

import numpy as np

from ._call import cascade_call
from ._dtypes import COMPLEX64, FLOAT32, as_single
from ._paths import SPLIT, plan
from ._sections import run_cascade
from ._state import SectionState, complex_histories, fields

# A wrong guess's re-run is compared with the guessed run after this many
# samples, then after pieces twice as long each time.
CHECKPOINT_ROWS = 8192
# The probe: at most this many samples; pieces grow from CHECKPOINT_ROWS.
_MOST_PROBE_ROWS = 2**17
# Two runs whose outputs still differ by more than this fraction of their
# size after a piece, no closer than half what they were after the one
# before, are taken never to meet (as the engine's probe takes them).
_FAR_APART = 2.0**-16
_PROBE_SEED = 20270101


def run_columns(sections: tuple[SectionState, ...],
                columns: np.ndarray) -> tuple[np.ndarray, tuple[SectionState, ...]]:
    """``columns`` (samples x channels, converted) through every section on
    this thread: the last section's output and the sections after it."""
    if plan(1, columns.size, len(sections)) is not SPLIT:
        # A short stretch: its sections' calls in the native module.
        y, after = cascade_call()([fields(section) for section in sections], columns)
        if len(after) == len(sections):
            return y, tuple(SectionState._unchecked(*f) for f in after)
    return run_cascade(sections, columns, 1)


def at_rest(coefficients, channels: int) -> tuple[SectionState, ...]:
    return tuple(SectionState.at_rest(b, a, channels) for b, a in coefficients)


def _in_time_order(history: np.ndarray, position: int) -> np.ndarray:
    # Row `position` holds the oldest value: rolled there, runs that stand at
    # other rows of the same buffer compare as the recursion reads them.
    return np.roll(history, -position, axis=0) if history.shape[0] > 1 and position else history


def same_state(one: tuple[SectionState, ...], other: tuple[SectionState, ...]) -> bool:
    """Whether two runs hold the same state, bit for bit (NaN payloads too):
    every section's histories in time order."""
    for mine, theirs in zip(one, other, strict=True):
        for history, position, their_history, their_position in (
                (mine.input_history, mine.input_position, theirs.input_history, theirs.input_position),
                (mine.output_history, mine.output_position, theirs.output_history,
                 theirs.output_position)):
            if history.dtype != their_history.dtype or history.shape != their_history.shape:
                return False
            if _in_time_order(history, position).tobytes() != \
                    _in_time_order(their_history, their_position).tobytes():
                return False
    return True


def _columns_of(chunk, strict: bool) -> np.ndarray:
    x = as_single(chunk, "chunk", strict)
    return x.reshape(x.shape[0], math.prod(x.shape[1:]))


class Guess:
    """What a guessed run leaves for the check at its boundary: the state it
    started from and its final state."""

    def __init__(self, start: tuple[SectionState, ...], final: tuple[SectionState, ...]):
        self.start, self.final = start, final


def _columns(state: tuple[SectionState, ...], first: int, count: int) -> tuple[SectionState, ...]:
    return tuple(SectionState._unchecked(s.b, s.a,
                                         np.asfortranarray(s.input_history[:, first:first + count]),
                                         np.asfortranarray(s.output_history[:, first:first + count]),
                                         s.input_position, s.output_position) for s in state)


def warm_starts(coefficients, before: list[list], channels: int, strict: bool) -> list:
    """The guessed starting states of consecutive chunks of a channel group,
    each the state its ``before`` samples (its warm-up in time order, a list
    of [input chunk, first row, end row] each) reach from rest: every
    chunk's warm-up a column of one call through every section. Calls this
    short are mostly fixed cost, much of it with the interpreter held; one
    call for all the chunks keeps the guessed runs from queueing for it, and
    it takes the threads it chooses, as every guessed run waits for it. A
    warm-up shorter than the longest (the signal's start) is preceded by
    zeros, which leave a filter at rest as it was. Returns the states, chunk
    by chunk."""
    warm = [np.concatenate([_columns_of(piece[first:end], strict) for piece, first, end in pieces])
            if pieces else None for pieces in before]
    rows = max((w.shape[0] for w in warm if w is not None), default=0)
    dtype = np.result_type(*(w.dtype for w in warm if w is not None)) if rows else FLOAT32
    columns = np.zeros((rows, channels * len(warm)), dtype, order="F")
    for k, w in enumerate(warm):
        if w is not None:
            columns[rows - w.shape[0]:, k * channels:(k + 1) * channels] = w
    start = at_rest(coefficients, columns.shape[1])
    if rows:
        _, start = run_cascade(start, columns, None)
    return [_columns(start, k * channels, channels) for k in range(len(warm))]


def guess(coefficients, starts: list, k: int, chunk, strict: bool) -> tuple[np.ndarray, tuple]:
    """The ``k``-th chunk of a run filtered from its guessed start (one of
    :func:`warm_starts`) in one pass of every section: the guessed output
    (samples x channels) and its final state."""
    return run_columns(starts[k], _columns_of(chunk, strict))


def at_positions(history: np.ndarray, position: int, at: int) -> np.ndarray:
    """A history (rows x channels) whose next value goes to row ``position``,
    laid out to go on from row ``at``: the same values in the same order."""
    if history.shape[0] <= 1 or position == at:
        return history
    return np.asfortranarray(np.roll(history, at - position, axis=0))


def _side_by_side(truth: tuple[SectionState, ...], start: tuple[SectionState, ...]):
    """The truth's and the guess's states as the two halves of one state of
    twice the channels, at the truth's positions; None when their histories
    are not of one dtype (a call on them would not be the runs')."""
    both = []
    for true, guessed in zip(truth, start, strict=True):
        histories = []
        for mine, p, theirs, q in ((true.input_history, true.input_position,
                                    guessed.input_history, guessed.input_position),
                                   (true.output_history, true.output_position,
                                    guessed.output_history, guessed.output_position)):
            if mine.dtype != theirs.dtype or mine.shape != theirs.shape:
                return None
            histories.append(np.asfortranarray(np.hstack([mine, at_positions(theirs, q, p)])))
        both.append(SectionState._unchecked(true.b, true.a, *histories, true.input_position,
                                            true.output_position))
    return tuple(both)


def _halves_meet(state: tuple[SectionState, ...], channels: int) -> bool:
    return all(h[:, :channels].tobytes() == h[:, channels:].tobytes()
               for section in state for h in (section.input_history, section.output_history))


def _first_half(state: tuple[SectionState, ...], channels: int) -> tuple[SectionState, ...]:
    return tuple(SectionState._unchecked(s.b, s.a, np.asfortranarray(s.input_history[:, :channels]),
                                         np.asfortranarray(s.output_history[:, :channels]),
                                         s.input_position, s.output_position) for s in state)


def settle(coefficients, truth: tuple[SectionState, ...], guessed: Guess, chunk, strict: bool):
    """One boundary, in order: the chunk's guess held against ``truth``, the
    state the chunk before ended in.

    A wrong guess is filtered again from the truth beside the guessed run
    from its start, as the two halves of one call's channels (the lanes a
    few channels leave idle), in pieces that double from CHECKPOINT_ROWS,
    until the two halves hold the same state: from there on the guessed
    run's outputs and final state are exact. A re-run goes at most twice as
    far as the runs take to meet, and one that never meets costs few more
    calls than one.

    Returns
    -------
    head : list of numpy.ndarray
        The outputs filtered again from the truth, in order: the chunk's
        first samples, the guessed outputs being exact after them (none when
        the guess was).
    after : tuple of SectionState
        The chunk's true final state.
    """
    if same_state(truth, guessed.start):
        return [], guessed.final
    columns = _columns_of(chunk, strict)
    channels = columns.shape[1]
    both = _side_by_side(truth, guessed.start)
    if both is None:
        y, after = run_columns(truth, columns)
        return [y], after
    head, row, piece = [], 0, CHECKPOINT_ROWS
    while row < columns.shape[0]:
        end = min(row + piece, columns.shape[0])
        y, both = run_columns(both, np.asfortranarray(np.hstack([columns[row:end]] * 2)))
        head.append(y[:, :channels])
        row, piece = end, 2 * piece
        if _halves_meet(both, channels):
            return head, guessed.final
    return head, _first_half(both, channels)


def settle_run(coefficients, truth: tuple[SectionState, ...], starts: list, finals: list, chunks: list,
               strict: bool) -> tuple[list, tuple[SectionState, ...]]:
    """Every boundary of a run of guessed chunks settled in order in one
    task (:func:`settle` each), from the small guessed start and final
    states alone where the guesses were right: the heads of the chunks and
    the state after the last. One task for the run, not a chain of them: on
    a distributed cluster each task that waits for another also waits for
    the scheduler, longer than the checks take."""
    heads = []
    for start, final, chunk in zip(starts, finals, chunks, strict=True):
        head, truth = settle(coefficients, truth, Guess(start, final), chunk, strict)
        heads.append(head)
    return heads, truth


def join(guessed_y: np.ndarray, settled: tuple, k: int, shape: tuple) -> np.ndarray:
    """A chunk's output, the ``k``-th a run settled: the outputs filtered
    again, then the guessed ones after them, in one concatenation."""
    head = settled[0][k]
    done = sum(piece.shape[0] for piece in head)
    if done == 0:
        y = guessed_y
    elif done == guessed_y.shape[0]:
        y = head[0] if len(head) == 1 else np.concatenate(head)
    else:
        y = np.concatenate([*head, guessed_y[done:]])
    return y.reshape(shape)


def warm_up_of(coefficients, complex_signal: bool) -> int | None:
    """The samples a guess filters before each chunk: 4 x the length after
    which two runs from different states meet, plus 1024 (guesses meet
    earlier or later along a real signal; a late one costs a re-run in
    order, a longer warm-up every chunk as much, side by side: cheaper).
    None when the two runs do not meet."""
    key = tuple((b.tobytes(), b.dtype.str, a.tobytes(), a.dtype.str) for b, a in coefficients)
    return _warm_up(key, complex_signal)


@functools.lru_cache(maxsize=64)
def _warm_up(key: tuple, complex_signal: bool) -> int | None:
    coefficients = [(np.frombuffer(b, np.dtype(bt)), np.frombuffer(a, np.dtype(at)))
                    for b, bt, a, at in key]
    meeting = _meeting(coefficients, complex_signal)
    return None if meeting is None else 4 * meeting + 1024


def _meeting(coefficients, complex_signal: bool) -> int | None:
    """Where the outputs of two runs over the same noise, one from rest and
    one from a state of the noise's size in every slot, stop differing;
    None when their states do not become the same within the probe."""
    rng = np.random.default_rng(_PROBE_SEED)
    noise = rng.standard_normal(_MOST_PROBE_ROWS).astype(FLOAT32)
    if complex_signal:
        noise = (noise + 1j * rng.standard_normal(_MOST_PROBE_ROWS).astype(FLOAT32)).astype(COMPLEX64)
    sections = []
    for (b, a), complex_ in zip(coefficients, complex_histories(
            [SectionState.at_rest(b, a, 1) for b, a in coefficients], complex_signal)):
        dtype, size = (COMPLEX64, 1 + 1j) if complex_ else (FLOAT32, 1)
        histories = []
        for rows in (b.size, a.size - 1):
            history = np.zeros((rows, 2), dtype, order="F")
            history[:, 1] = size
            histories.append(history)
        sections.append(SectionState._unchecked(b, a, *histories, 0, 0))
    state, rows, meeting, spread_before, piece = tuple(sections), 0, 0, 0.0, CHECKPOINT_ROWS
    while rows < _MOST_PROBE_ROWS:
        n = min(piece, _MOST_PROBE_ROWS - rows)
        both = np.asfortranarray(np.repeat(noise[rows:rows + n, None], 2, axis=1))
        y, state = run_columns(state, both)
        differ = np.flatnonzero(_rows_differ(y))
        if differ.size:
            meeting = rows + int(differ[-1]) + 1
        rows += n
        if all(_column(h, 0) == _column(h, 1) for s in state
               for h in (s.input_history, s.output_history)):
            return meeting
        half = y[n // 2:]
        finite = np.isfinite(half[:, 0]) & np.isfinite(half[:, 1])
        spread = float(np.max(np.abs(half[finite, 0] - half[finite, 1]), initial=0.0))
        magnitude = float(np.max(np.abs(half[finite, 0]), initial=0.0))
        if piece > CHECKPOINT_ROWS and spread > _FAR_APART * magnitude and spread > spread_before / 2:
            return None
        spread_before = spread
        piece *= 2
    return None


def _rows_differ(y: np.ndarray) -> np.ndarray:
    """Which rows of a two-column output differ between its columns, by bits."""
    words = np.ascontiguousarray(y).view(np.uint32).reshape(y.shape[0], 2, -1)
    return np.any(words[:, 0] != words[:, 1], axis=1)


def _column(history: np.ndarray, column: int) -> bytes:
    return np.ascontiguousarray(history[:, column]).tobytes()
