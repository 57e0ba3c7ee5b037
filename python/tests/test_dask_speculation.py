"""sfilter.dask's time chunks filtered side by side from guessed states: the
result is the whole-array filter's, bit for bit, whether the guesses were
exact, wrong for a while, never right, or not made."""

import numpy as np
import pytest

da = pytest.importorskip("dask.array")
import dask  # noqa: E402  (after the skip)

import sfilter  # noqa: E402
import sfilter.dask  # noqa: E402
from sfilter import _dask_speculation as speculation  # noqa: E402
from sfilter._sections import sections_of  # noqa: E402
from support import assert_same_bits  # noqa: E402

# butter(4, 0.1, output="sos") and butter(2, 0.2) as (b, a), rounded to float32.
SOS = np.array([[3.4167e-04, 6.8334e-04, 3.4167e-04, 1.0, -1.4906, 0.5594],
                [1.0, 2.0, 1.0, 1.0, -1.6365, 0.7125]], np.float32)
B = np.array([0.0675, 0.1349, 0.0675], np.float32)
A = np.array([1.0, -1.1430, 0.4128], np.float32)
# Poles on the unit circle: two runs from different states never meet.
INTEGRATOR = (np.array([1.0], np.float32), np.array([1.0, -1.0], np.float32))
# A complex one-pole filter (pole 0.9 e^{0.3i}).
COMPLEX_B = np.array([0.2 + 0.1j, 0.05], np.complex64)
COMPLEX_A = np.array([1.0, -0.8598 - 0.2660j], np.complex64)


def dask_filter(kind, x, chunks, warm_up=None):
    """sfilter.dask's filter of `kind` over x (time on axis 0) and the
    whole-array filter's result."""
    array = da.from_array(x, chunks=chunks)
    if kind == "sos":
        coefficients, whole = sections_of(None, None, SOS, False), sfilter.sosfilt(SOS, x, axis=0)
    elif kind == "ba":
        coefficients, whole = sections_of(B, A, None, False), sfilter.lfilter(B, A, x, axis=0)
    elif kind == "complex":
        coefficients = sections_of(COMPLEX_B, COMPLEX_A, None, False)
        whole = sfilter.lfilter(COMPLEX_B, COMPLEX_A, x, axis=0)
    else:
        coefficients = sections_of(*INTEGRATOR, None, False, warn=False)
        whole = sfilter.lfilter(*INTEGRATOR, x, axis=0)
    y = sfilter.dask._filter_along(coefficients, array, 0, False, kind, warm_up)
    return y, whole


def guessed_chunks(y) -> dict:
    """Each guessed chunk's samples filtered again from the true state (0:
    its guess was exact), by chunk index; empty when nothing was guessed."""
    graph = dict(y.__dask_graph__())
    settled = sorted(key for key in graph if isinstance(key, tuple) and "-settle-" in key[0])
    again = {}
    for key, (heads, _) in zip(settled, dask.threaded.get(graph, settled)):
        # A task settles the boundaries of consecutive chunks from key[1] on.
        for k, head in enumerate(heads):
            again[(key[1] + k, *key[2:])] = sum(piece.shape[0] for piece in head)
    return again


def noise(rng, samples, channels=None, complex_=False):
    shape = (samples,) if channels is None else (samples, channels)
    x = rng.standard_normal(shape).astype(np.float32)
    if complex_:
        x = (x + 1j * rng.standard_normal(shape).astype(np.float32)).astype(np.complex64)
    return x


# (filter, samples, channels, chunks, warm-up: None for the coefficients' own)
CASES = {
    "cascade, even chunks": ("sos", 60000, None, 15000, None),
    "cascade, uneven chunks, some short": ("sos", 60000, None, ((9000, 20000, 700, 30300),), None),
    "cascade, chunks shorter than the warm-up": ("sos", 20000, None, 1500, 5000),
    "cascade, more boundaries than one check task takes": ("sos", 60000, None, 400, 300),
    "cascade, channel groups": ("sos", 40000, 11, (10000, 8), None),
    "(b, a), uneven": ("ba", 50000, None, ((5000, 25000, 20000),), None),
    "complex coefficients, real signal": ("complex", 40000, None, 10000, None),
    "complex signal, channels": ("complex-signal", 40000, 3, (10000, 2), None),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_guessed_chunks_equal_the_whole_array(rng, case):
    kind, samples, channels, chunks, warm_up = case
    x = noise(rng, samples, channels, complex_=kind == "complex-signal")
    y, whole = dask_filter("complex" if kind == "complex-signal" else kind, x, chunks, warm_up)
    assert guessed_chunks(y), "nothing was guessed"
    assert_same_bits(y.compute(scheduler="threads", num_workers=4), whole)


def test_one_chunk_is_filtered_as_it_is(rng):
    x = noise(rng, 30000)
    y, whole = dask_filter("sos", x, 30000)
    assert guessed_chunks(y) == {}
    assert_same_bits(y.compute(), whole)


def test_a_converging_filter_guesses_every_boundary_exactly(rng):
    x = noise(rng, 80000)
    y, whole = dask_filter("sos", x, 10000)
    assert set(guessed_chunks(y).values()) == {0}
    assert_same_bits(y.compute(scheduler="threads"), whole)


# Warm-ups that leave the guesses at other history positions than the truth.
@pytest.mark.parametrize("warm_up", [0, 41], ids=["guesses of rest", "short warm-ups"])
def test_wrong_guesses_are_filtered_again_only_until_the_runs_meet(rng, warm_up):
    x = noise(rng, 3 * 40000)
    y, whole = dask_filter("sos", x, 40000, warm_up)
    again = guessed_chunks(y)
    # Each wrong guess is filtered again in pieces that double from
    # CHECKPOINT_ROWS, and the guessed outputs taken after the two runs meet.
    assert all(0 < samples < 40000 and samples % speculation.CHECKPOINT_ROWS == 0
               for samples in again.values()), again
    assert_same_bits(y.compute(scheduler="threads"), whole)


@pytest.mark.filterwarnings("ignore::sfilter.StabilityWarning")
def test_a_filter_that_never_converges_is_filtered_in_order(rng):
    x = noise(rng, 40000)
    assert speculation.warm_up_of(sections_of(*INTEGRATOR, None, False, warn=False), False) is None
    y, whole = dask_filter("integrator", x, 10000)
    assert guessed_chunks(y) == {}
    assert_same_bits(y.compute(scheduler="threads"), whole)
    # Guessed all the same, no guess ever meets the truth: every chunk is
    # filtered again whole, in order.
    y, _ = dask_filter("integrator", x, 10000, warm_up=2000)
    assert set(guessed_chunks(y).values()) == {10000}
    assert_same_bits(y.compute(scheduler="threads"), whole)


SIGNALS = {
    # NaN makes every later output NaN; guesses from before it never meet the truth.
    "NaN": lambda x: x.__setitem__(25000, np.nan),
    "inf": lambda x: x.__setitem__(12000, np.inf),
    "NaN just before a boundary": lambda x: x.__setitem__(19990, np.nan),
    # A guess over zeros is rest; the truth decays towards it, exactly or not.
    "a long zero stretch": lambda x: x.__setitem__(slice(5000, 35000), 0.0),
}


@pytest.mark.parametrize("change", SIGNALS.values(), ids=SIGNALS.keys())
@pytest.mark.parametrize("kind", ["sos", "ba"])
def test_special_values_and_silence(rng, change, kind):
    x = noise(rng, 50000)
    change(x)
    y, whole = dask_filter(kind, x, 10000)
    assert guessed_chunks(y)
    assert_same_bits(y.compute(scheduler="threads"), whole)


def test_the_guessed_runs_wait_for_no_output(rng):
    # What lets the chunks of one channel run side by side: a guess reaches
    # back only to input chunks (and slices of them).
    x = noise(rng, 60000)
    y, _ = dask_filter("sos", x, 10000)
    graph = dict(y.__dask_graph__())
    guesses = [key for key in graph if isinstance(key, tuple) and "-guess-" in key[0]]
    assert len(guesses) == 5
    for key in guesses:
        seen, stack = set(), [key]
        while stack:
            for dep in dask.core.get_dependencies(graph, stack.pop()):
                if dep not in seen:
                    seen.add(dep)
                    stack.append(dep)
        assert not any(k[0].startswith("sfilter-") and "-warm-" not in k[0] for k in seen), seen


def test_the_public_functions_guess_when_it_pays(rng):
    x = noise(rng, 2**17)
    array = da.from_array(x, chunks=2**14)
    assert guessed_chunks(sfilter.dask.sosfilt(SOS, array))
    assert_same_bits(sfilter.dask.sosfilt(SOS, array).compute(), sfilter.sosfilt(SOS, x))
    # Chunks far shorter than the warm-up: the guesses would cost more than
    # the filtering, so the chunks go in order; as they do when there are
    # channel groups enough to keep the workers busy.
    assert guessed_chunks(sfilter.dask.sosfilt(SOS, da.from_array(x, chunks=64))) == {}
    many = da.from_array(np.repeat(x[:, None], 40, axis=1), chunks=(2**14, 8))
    assert guessed_chunks(sfilter.dask.sosfilt(SOS, many, axis=0)) == {}


@pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")
def test_guessed_chunks_on_a_cluster(rng):
    distributed = pytest.importorskip("dask.distributed")
    x = noise(rng, 60000, 2)
    y, whole = dask_filter("sos", x, (8000, 2), warm_up=30)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        computed = client.compute(y).result()
    assert_same_bits(computed, whole)


@pytest.mark.parametrize("rows", [1, 2, 3, 5])
def test_a_history_laid_out_at_other_positions_goes_on_the_same(rng, rows):
    # A wrong guess is filtered again beside the truth at the truth's
    # positions: the guess moved there must be the same filter state.
    nb, na = rows, rows + 1
    b, a = rng.standard_normal(nb).astype(np.float32), np.r_[1.0, 0.1 * rng.standard_normal(na - 1)]
    a = a.astype(np.float32)
    x = noise(rng, 50 + rows, 2)
    first = sfilter.call(b, a, x[:rows + 7], np.zeros((nb, 2), np.float32), np.zeros((na - 1, 2), np.float32),
                         0, 0)
    expected = sfilter.call(b, a, x[rows + 7:], *first[1:]).y
    for p in range(nb):
        for q in range(na - 1):
            moved = sfilter.call(b, a, x[rows + 7:],
                                 speculation.at_positions(first.input_history, first.input_position, p),
                                 speculation.at_positions(first.output_history, first.output_position, q),
                                 p, q)
            assert_same_bits(moved.y, expected)


def graph_of(y) -> dict:
    return dict(y.__dask_graph__())


def keys_of(graph: dict, part: str) -> list:
    return sorted(key for key in graph if isinstance(key, tuple) and f"-{part}-" in key[0])


# (samples, chunks, warm-up, what the guesses come to): a group's guessed
# chunks, however they are cut and however their guesses fare, are settled
# by one task, and the result is the whole-array filter's.
SETTLED_AT_ONCE = {
    "every boundary right": (80000, 10000, None, "right"),
    "some right, some filtered again": (200000, 20000, 200, "mixed"),
    "every boundary wrong (guesses of rest)": (120000, 30000, 0, "wrong"),
    "uneven chunks": (90000, ((7000, 31000, 12000, 900, 39100),), None, None),
}


@pytest.mark.parametrize("case", SETTLED_AT_ONCE.values(), ids=SETTLED_AT_ONCE.keys())
def test_one_task_settles_every_boundary_of_a_group(rng, case):
    samples, chunks, warm_up, guesses = case
    x = noise(rng, samples)
    y, whole = dask_filter("sos", x, chunks, warm_up)
    graph = graph_of(y)
    assert len(keys_of(graph, "settle")) == 1 and len(keys_of(graph, "warm-starts")) == 1
    again = guessed_chunks(y)
    assert len(again) == y.numblocks[0] - 1
    if guesses == "right":
        assert set(again.values()) == {0}
    elif guesses == "mixed":
        assert 0 in again.values() and any(0 < n < 20000 for n in again.values()), again
    elif guesses == "wrong":
        assert all(n > 0 for n in again.values()), again
    assert_same_bits(y.compute(scheduler="threads", num_workers=4), whole)


def test_the_settle_task_takes_the_guessed_runs_states_not_their_outputs(rng):
    # What keeps a cluster from moving every guessed output to one worker:
    # the settle task reaches the guessed runs only through small tasks that
    # pick their final states out; the outputs wait for it and their own run.
    x = noise(rng, 60000)
    y, _ = dask_filter("sos", x, 10000)
    graph = graph_of(y)
    (settle,) = keys_of(graph, "settle")
    guesses = set(keys_of(graph, "guess"))
    taken = dask.core.get_dependencies(graph, settle)
    assert not taken & guesses
    assert {dep for key in taken & set(keys_of(graph, "guessed"))
            for dep in dask.core.get_dependencies(graph, key)} == guesses
    for i in range(1, 6):
        assert settle in dask.core.get_dependencies(graph, (y.name, i))


@pytest.mark.filterwarnings("ignore::sfilter.StabilityWarning")
@pytest.mark.parametrize("chunks", [10000, ((3000, 15000, 9000, 13000),)], ids=["even", "uneven"])
def test_re_runs_that_never_meet_settle_the_rest_in_order(rng, chunks):
    # The integrator's runs from different states never meet: every guessed
    # chunk is filtered again whole from the state the one before truly
    # ended in, in order, and the result is still the whole array's.
    x = noise(rng, 40000)
    y, whole = dask_filter("integrator", x, chunks, warm_up=2000)
    again = guessed_chunks(y)
    assert again == {(i,): n for i, n in enumerate(y.chunks[0]) if i > 0}
    assert_same_bits(y.compute(scheduler="threads", num_workers=4), whole)


@pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")
@pytest.mark.parametrize("warm_up", [None, 0], ids=["guesses right", "guesses of rest"])
def test_settled_at_once_on_a_cluster(rng, warm_up):
    distributed = pytest.importorskip("dask.distributed")
    x = noise(rng, 120000)
    y, whole = dask_filter("sos", x, 15000, warm_up)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        computed = client.compute(y).result()
    assert_same_bits(computed, whole)


def test_many_chunks_are_settled_a_run_of_boundaries_a_task(rng):
    x = noise(rng, 100000)
    y, whole = dask_filter("sos", x, 500, 300)
    graph = graph_of(y)
    runs = -(-(y.numblocks[0] - 1) // sfilter.dask._SETTLED_TOGETHER)
    assert runs > 1
    assert len(keys_of(graph, "settle")) == runs == len(keys_of(graph, "warm-starts"))
    assert len(guessed_chunks(y)) == y.numblocks[0] - 1
    assert_same_bits(y.compute(scheduler="threads", num_workers=4), whole)
