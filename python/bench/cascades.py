"""Wall and processor time of large calls: cascades of sections and lfilter
on many channels, on the threads the call chooses.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/cascades.py [REPEATS]

Against an older build, alternate in one loop so that both see the same load:

    for i in 1 2 3; do
        PYTHONPATH=OLD-BUILD/python /usr/bin/python3 python/bench/cascades.py 3
        PYTHONPATH=build/python /usr/bin/python3 python/bench/cascades.py 3
    done

Each line is the median of REPEATS calls (5): wall milliseconds and the
process's processor time (user + system) over them.
"""

import statistics
import sys
import time

import numpy as np
import scipy.signal

import sfilter

REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 5


def timed(function):
    walls, cpus = [], []
    function()  # helpers started, memory faulted in
    for _ in range(REPEATS):
        wall, cpu = time.perf_counter(), time.process_time()
        function()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls) * 1e3, statistics.median(cpus) * 1e3


def main() -> None:
    rng = np.random.default_rng(1)
    sos = scipy.signal.butter(8, 0.1, output="sos").astype(np.float32)  # four sections
    b, a = (c.astype(np.float32) for c in scipy.signal.butter(2, 0.1))
    many = rng.standard_normal((64, 65536)).astype(np.float32)
    stereo = rng.standard_normal((2, 1 << 20)).astype(np.float32)
    wide = rng.standard_normal((64, 1 << 20)).astype(np.float32)
    cases = {
        "sosfilt 64 x 65536, 4 sections": lambda: sfilter.sosfilt(sos, many),
        "sosfilt 2 x 2^20, 4 sections": lambda: sfilter.sosfilt(sos, stereo),
        "lfilter 64 x 2^20, order 2": lambda: sfilter.lfilter(b, a, wide),
    }
    for name, function in cases.items():
        wall, cpu = timed(function)
        print(f"{name:32s} wall {wall:8.2f} ms  cpu {cpu:8.2f} ms")


if __name__ == "__main__":
    main()
