"""Threads across channels (workers=) and NumPy memory read in place: every
result bit for bit that of one plug-in call on one thread."""

import numpy as np
import pytest

import sfilter
from sfilter import _host
from sfilter._plugin import plugin
from sfilter._workers import LANE_WIDTH, worker_count
from support import KERNELS, assert_same_bits, assert_same_result, bits, random_inputs


@pytest.mark.parametrize("complexity", KERNELS.values(), ids=KERNELS.keys())
@pytest.mark.parametrize("channels", [20, 37])
def test_any_worker_count_gives_the_one_threads_bits(rng, complexity, channels):
    # Lengths that cut the blocks of a split call unevenly, a state that is
    # not at rest, and channels that leave a group narrower than the rest.
    inputs = random_inputs(rng, samples=5000, channels=channels, input_position=2,
                           output_position=1, specials=0.01, **complexity)
    one = sfilter.call(*inputs.args(), workers=1)
    for workers in (2, 3, 5, -1, None):
        assert_same_result(sfilter.call(*inputs.args(), workers=workers), one)


def test_lfilter_and_filter_process_take_workers(rng):
    b = np.array([0.25, 0.5, 0.25], np.float32)
    a = np.array([1.0, -0.5, 0.125], np.float32)
    x = rng.standard_normal((24, 3000)).astype(np.float32)  # scipy's layout: channels x samples
    one = sfilter.lfilter(b, a, x, workers=1)
    assert_same_bits(sfilter.lfilter(b, a, x, workers=-1), one)
    y, state = sfilter.lfilter(b, a, x, workers=3, return_state=True)
    _, state_one = sfilter.lfilter(b, a, x, workers=1, return_state=True)
    assert_same_bits(y, one)
    assert_same_bits(state.input_history, state_one.input_history)
    assert_same_bits(state.output_history, state_one.output_history)
    f, g = sfilter.Filter(b, a, channels=24, axis=0), sfilter.Filter(b, a, channels=24, axis=0)
    for first in range(0, 3000, 1100):
        block = x[:, first:first + 1100].T
        assert_same_bits(f.process(block, workers=4), g.process(block, workers=1))
    assert_same_bits(f.state.output_history, g.state.output_history)


def test_the_split_rule_is_the_engines():
    # The rule itself is tested in C++ (split_rule_test); here, that Python
    # reads the one rule and the one lane width.
    assert LANE_WIDTH == _host.LANE_CHANNELS
    assert _host.channel_groups(1 << 20, 20, [6], False, 3, False) == [(0, 8), (8, 16), (16, 20)]
    assert _host.channel_groups(1000, 64, [6], False, 15, True) == [(0, 64)]  # too little work
    assert _host.block_rows(1, 1, False) == 1 << 17


def test_worker_counts_follow_scipy_fft():
    cores = sfilter._workers.cores()
    assert worker_count(1, 64, 10**9) == 1
    assert worker_count(-1, 8 * cores, 10**9) == cores
    assert worker_count(4, 16, 10**9) == 4
    assert worker_count(4, 3, 10**9) == 3  # never more threads than channels
    # None: every processor at most; the split rule takes what the work pays for.
    assert worker_count(None, 8 * cores, 10**9) == cores
    assert worker_count(None, 3, 10**9) == min(cores, 3)
    with pytest.raises(ValueError, match="0"):
        worker_count(0, 64, 10)
    with pytest.raises(ValueError):
        worker_count(-cores - 1, 64, 10)
    with pytest.raises(TypeError):
        worker_count(1.5, 64, 10)


def test_a_refused_split_call_names_the_whole_call():
    b = np.ones(4, np.float32)
    a = np.ones(2, np.float32)
    x = np.zeros((100000, 32), np.float32)
    short = np.zeros((2, 32), np.float32)  # fewer rows than nb
    with pytest.raises(sfilter.CallRefused) as split:
        sfilter.call(b, a, x, short, np.zeros((1, 32), np.float32), 0, 0, workers=4)
    with pytest.raises(sfilter.CallRefused) as whole:
        sfilter.call(b, a, x, short, np.zeros((1, 32), np.float32), 0, 0, workers=1)
    assert str(split.value) == str(whole.value)


@pytest.mark.parametrize("complexity", KERNELS.values(), ids=KERNELS.keys())
def test_borrowed_inputs_are_left_as_they_were(rng, complexity):
    inputs = random_inputs(rng, samples=3000, channels=16, input_position=1, specials=0.02,
                           **complexity)
    args = [np.asfortranarray(v) if isinstance(v, np.ndarray) else v for v in inputs.args()]
    borrowed = [v for v in args if isinstance(v, np.ndarray) and _host.borrows(v)]
    assert any(v is args[2] for v in borrowed) == (args[2].dtype == np.float32)
    before = [v.copy(order="K") if isinstance(v, np.ndarray) else v for v in args]
    for workers in (1, 2):
        sfilter.call(*args, workers=workers)
        for now, was in zip(args, before):
            if isinstance(now, np.ndarray):
                assert now.tobytes(order="A") == was.tobytes(order="A")


def test_what_is_read_in_place():
    x = np.zeros((64, 100), np.float32)  # channels x samples, C order
    assert _host.borrows(x.T)  # as lfilter(axis=-1) hands it on
    assert _host.borrows(x[0])
    assert not _host.borrows(x)
    assert not _host.borrows(x.T[::2])
    assert not _host.borrows(np.zeros((3, 4), np.complex64, order="F"))  # parts interleaved
    assert not _host.borrows(np.zeros((0, 4), np.float32, order="F"))


def test_outputs_own_the_host_arrays_without_a_copy(rng):
    inputs = random_inputs(rng, samples=1000, channels=16)
    result = sfilter.call(*inputs.args(), workers=1)
    assert not result.y.flags.owndata and type(result.y.base).__name__ == "PyCapsule"
    split = sfilter.call(*inputs.args(), workers=2)
    assert type(split.y.base).__name__ == "PyCapsule"


# Signals whose blocks the groups move from the caller's memory themselves
# (complex columns, rows of frames), beside those read in place.
LAYOUTS = {
    "C order": lambda x: np.ascontiguousarray(x),
    "Fortran order": lambda x: np.asfortranarray(x),
    "rows apart": lambda x: np.repeat(x, 2, axis=0)[::2],
    "columns of wider rows": lambda x: np.concatenate([x[:, :1], x], axis=1)[:, 1:],
}


@pytest.mark.parametrize("layout", LAYOUTS.values(), ids=LAYOUTS.keys())
@pytest.mark.parametrize("complexity", KERNELS.values(), ids=KERNELS.keys())
# Lane groups, and one channel per thread (whose blocks are 2**17 rows).
@pytest.mark.parametrize("channels, samples", [(20, 20000), (3, 2**17 + 5000)])
def test_a_long_signal_in_blocks_gives_one_plugin_calls_bits(rng, complexity, layout, channels,
                                                              samples):
    # More rows than one block: several plug-in calls in turn on one thread,
    # and on several side by side.
    inputs = random_inputs(rng, samples=samples, channels=channels, input_position=3,
                           specials=0.01, **complexity)
    inputs.x = layout(inputs.x)
    whole = plugin().call(inputs.args()[:5] + (3.0, 0.0), 5)
    for workers in (1, 3):
        result = sfilter.call(*inputs.args(), workers=workers)
        for got, want in zip(result[:3], whole[:3]):
            assert_same_bits(got, want)
        assert (result.input_position, result.output_position) == (whole[3][0, 0], whole[4][0, 0])


def test_no_channels_with_workers_is_one_empty_call():
    # More rows than a block and no channels: nothing to split.
    f32 = np.float32
    b, a = np.array([0.5, 0.5], f32), np.array([1.0, 0.25], f32)
    x = np.zeros((200000, 0), f32, order="F")
    histories = np.zeros((2, 0), f32, order="F"), np.zeros((1, 0), f32, order="F")
    one = sfilter.call(b, a, x, *histories, 0, 0, workers=1)
    for workers in (2, -1):
        assert_same_result(sfilter.call(b, a, x, *histories, 0, 0, workers=workers), one)
    assert sfilter.lfilter(b, a, x, axis=0, workers=2).shape == (200000, 0)


def test_dask_channel_chunks_become_whole_lanes():
    from sfilter._workers import lane_chunks
    assert lane_chunks((8, 8, 8, 3)) == (8, 8, 8, 3)
    assert lane_chunks((4,) * 16) == (8,) * 8
    assert lane_chunks((5, 5, 5)) == (8, 7)
    assert lane_chunks((12, 12, 12)) == (16, 16, 4)
    assert lane_chunks((2,)) == (2,)


def test_split_calls_from_many_threads_and_a_forked_child(rng):
    # Split calls share helper threads kept between calls: calls from
    # several threads at once must each get their own bits, and a child
    # forked after the helpers started (its parent's helpers are not in it)
    # must still finish its split calls.
    import os
    import threading
    import time

    inputs = random_inputs(rng, samples=3000, channels=24, input_position=1)
    one = sfilter.call(*inputs.args(), workers=1)
    results = [None] * 6

    def split(i):
        results[i] = sfilter.call(*inputs.args(), workers=3)

    threads = [threading.Thread(target=split, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result in results:
        assert_same_result(result, one)

    pid = os.fork()
    if pid == 0:
        same = False
        try:
            same = all((bits(a) == bits(b)).all() if isinstance(b, np.ndarray) else a == b
                       for a, b in zip(sfilter.call(*inputs.args(), workers=3), one))
        finally:
            os._exit(0 if same else 1)
    deadline = time.monotonic() + 5
    while (status := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    if status[0] == 0:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        pytest.fail("a forked child's split call never finished")
    assert os.waitstatus_to_exitcode(status[1]) == 0
