"""Throughput of sfilter.dask.lfilter on this machine.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/dask_throughput.py [LOG2_SAMPLES] [CHANNELS]
    PYTHONPATH=build/python /usr/bin/python3 python/bench/dask_throughput.py along [WORKERS] [ROUNDS]

Filters 2**LOG2_SAMPLES samples x CHANNELS channels of float32 (2**22 x 64
by default, 1 GiB) through a 4th-order low-pass: once through sfilter.lfilter
(on every core, as it chooses by default), then as a dask array chunked 2**19 samples x 4 channels (128 chunks) on the
threaded scheduler and on a LocalCluster of worker processes, for several worker
counts. Each result is checked bit for bit against the first. Prints
wall time and samples (one channel, one time step) per second.

``along``: one channel of 2**26 samples in 2**20-sample chunks through
butter(8, 0.05, output="sos") on a LocalCluster of WORKERS (8) threads in
one process, the input chunks already in its memory: the time chunks guessed
side by side, the same gathered into one NumPy array, the same chunks in
order (the graph of a filter that never converges), scipy.signal.sosfilt
over the whole array, and the guessed chunks on the threaded scheduler of
WORKERS threads, alternating for ROUNDS (5) rounds; prints the medians, as
multiples of SciPy's on the float32 coefficients, as U12 of
bench/user_paths.py has them (beside it SciPy on butter's float64 ones).
Each is timed as a user times it: the graph made and computed.
"""

import os
import sys
import time

import dask.array as da
import numpy as np
from dask.distributed import Client, LocalCluster, wait

import sfilter
import sfilter.dask

LOG2 = int(sys.argv[1]) if len(sys.argv) > 1 and sys.argv[1].isdigit() else 22
CHANNELS = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[1].isdigit() else 64
B = np.array([0.0048, 0.0193, 0.0289, 0.0193, 0.0048], np.float32)
A = np.array([1.0, -2.3695, 2.314, -1.0547, 0.1874], np.float32)


def report(name: str, seconds: float, samples: int | None = None) -> None:
    rate = f"  {samples / seconds / 1e6:8.1f} M samples/s" if samples else ""
    print(f"  {name:44s} {seconds:7.2f} s{rate}", flush=True)


def main() -> None:
    samples = 2**LOG2 * CHANNELS
    rng = np.random.default_rng(0)
    x = rng.standard_normal((2**LOG2, CHANNELS), np.float32)
    print(f"{2**LOG2} samples x {CHANNELS} channels on {os.cpu_count()} cores")

    start = time.perf_counter()
    whole = sfilter.lfilter(B, A, x, axis=0)
    report("one call", time.perf_counter() - start, samples)

    chunks = (2**19, 4)
    array = da.from_array(x, chunks=chunks)
    for workers in (1, 4, 8, 15):
        # persist: the chunks filtered and kept apart, as on the cluster below.
        start = time.perf_counter()
        y = sfilter.dask.lfilter(B, A, array, axis=0).persist(scheduler="threads", num_workers=workers)
        report(f"threads, {workers} workers", time.perf_counter() - start, samples)
        start = time.perf_counter()
        y = y.compute(scheduler="threads")
        report("  then assembled into one NumPy array", time.perf_counter() - start)
        assert np.array_equal(y.view(np.uint32), whole.view(np.uint32))

    for workers in (4, 8, 15):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, memory_limit=0) as cluster, Client(cluster) as client:
            # The data goes to the workers first: what is timed is the filtering.
            array = da.from_array(x, chunks=chunks).persist()
            wait(array)
            start = time.perf_counter()
            y = sfilter.dask.lfilter(B, A, array, axis=0).persist()
            wait(y)
            seconds = time.perf_counter() - start
            report(f"LocalCluster, {workers} worker processes", seconds, samples)
            assert np.array_equal(y.compute().view(np.uint32), whole.view(np.uint32))


def along(workers: int, rounds: int) -> None:
    import statistics

    import scipy.signal

    from sfilter._sections import sections_of

    # Rounded to float32 as U12 of bench/user_paths.py has it: SciPy then
    # filters in float32 too.
    sos64 = scipy.signal.butter(8, 0.05, output="sos")
    sos = sos64.astype(np.float32)
    x = np.random.default_rng(0).standard_normal(2**26).astype(np.float32)
    whole = sfilter.sosfilt(sos, x)
    coefficients = sections_of(None, None, sos, False)
    print(f"1 channel x 2**26 samples in 2**20-sample chunks, {workers} worker threads, "
          f"{os.cpu_count()} cores")
    times = {"scipy.signal.sosfilt, whole array": [],
             "scipy.signal.sosfilt, whole array, float64 sos": [], "sfilter.dask, guessed": [],
             "sfilter.dask, guessed, gathered": [], "sfilter.dask, in order": [],
             "sfilter.dask, guessed, threaded scheduler": []}
    with LocalCluster(n_workers=1, threads_per_worker=workers, processes=False,
                      dashboard_address=None, memory_limit=0) as cluster, Client(cluster):
        array = da.from_array(x, chunks=2**20).persist()
        wait(array)
        for round_ in range(rounds):
            for name, seconds in times.items():
                y = None  # the last result's chunks freed before the next is made
                start = time.perf_counter()
                if name.endswith("float64 sos"):
                    # As butter gives them: SciPy converts the signal and
                    # filters in float64, which takes it about twice as long.
                    scipy.signal.sosfilt(sos64, x)
                elif name.startswith("scipy"):
                    scipy.signal.sosfilt(sos, x)
                elif name.endswith("threaded scheduler"):
                    y = sfilter.dask.sosfilt(sos, da.from_array(x, chunks=2**20)).persist(
                        scheduler="threads", num_workers=workers)
                else:
                    # The coefficients' own warm-up, or none: the in-order graph
                    # that filters which never converge get.
                    # A label of its own each round: nothing computed before is reused.
                    y = sfilter.dask._filter_along(coefficients, array, 0, False,
                                                   f"sosfilt{round_}{name}",
                                                   None if "guessed" in name else False)
                    if name.endswith("gathered"):
                        y = y.compute()
                    else:
                        y = y.persist()
                        wait(y)
                seconds.append(time.perf_counter() - start)
                if not name.startswith("scipy"):
                    y = y if isinstance(y, np.ndarray) else y.compute()
                    assert np.array_equal(y.view(np.uint32), whole.view(np.uint32))
    scipy_median = statistics.median(times["scipy.signal.sosfilt, whole array"])
    for name, seconds in times.items():
        median = statistics.median(seconds)
        print(f"  {name:48s} median {median:7.3f} s  {scipy_median / median:6.2f} x scipy")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "along":
        along(int(sys.argv[2]) if len(sys.argv) > 2 else 8, int(sys.argv[3]) if len(sys.argv) > 3 else 5)
    else:
        main()
