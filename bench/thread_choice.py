#!/usr/bin/python3
"""The default choice of threads (sfilter.call with workers=None) against
every thread count, over shapes of signal and filter: for each shape, the
default's time, the best count's time and their ratio. The goal is a
default within 5 % of the best everywhere.

usage: bench/thread_choice.py [--build-dir build-bench] [--rounds 7] [--quick]
                              [--cpu-time]

Shapes: channels {1, 2, 4, 8, 9, 16, 64, 256} x samples per channel {2^10,
2^14, 2^18, 2^22} x order {1, 2, 8}, leaving out those whose signal passes
2^23 samples (32 MiB in, as much out). Each shape's candidates run in turn,
round after round, so that the machine's noise falls on all of them alike;
the median of the rounds is reported. --cpu-time adds each default's
process CPU time (user + sys) beside one thread's, per call.

Build first: cmake --preset bench && cmake --build --preset bench
"""
import argparse
import os
import resource
import statistics
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHANNELS = (1, 2, 4, 8, 9, 16, 64, 256)
LOG2_SAMPLES = (10, 14, 18, 22)
ORDERS = (1, 2, 8)
MOST_SAMPLES = 1 << 23


def coefficients(order):
    """A stable filter of the order: every pole at 0.5, b a moving average."""
    a = np.poly([0.5] * order).astype(np.float32)
    b = np.full(order + 1, 1.0 / (order + 1), np.float32)
    return b, a


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="orders 2 only, 3 rounds")
    parser.add_argument("--cpu-time", action="store_true")
    parser.add_argument("--all", action="store_true", help="every count's time too")
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    import sfilter

    cores = len(os.sched_getaffinity(0))
    counts = sorted({c for c in (1, 2, 3, 4, 6, 8, 12, 16, cores) if c <= cores})
    orders = (2,) if args.quick else ORDERS
    rounds = 3 if args.quick else args.rounds
    rng = np.random.default_rng(1)
    print(f"{cores} processors usable; counts tried: {counts}")
    header = "| channels | samples | order | default (ms) | best (ms) | best count | default / best |"
    if args.cpu_time:
        header += " CPU default / CPU 1 |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    worst = 0.0
    for order in orders:
        b, a = coefficients(order)
        for log2 in LOG2_SAMPLES:
            for channels in CHANNELS:
                samples = 1 << log2
                if samples * channels > MOST_SAMPLES:
                    continue
                x = np.asfortranarray(rng.standard_normal((samples, channels), np.float32))
                zx = np.zeros((order + 1, channels), np.float32, order="F")
                zy = np.zeros((order, channels), np.float32, order="F")
                candidates = [None] + [c for c in counts if c <= max(channels, 1)]
                # Short calls are timed as a run of calls, long ones alone.
                repeat = max(1, (1 << 20) // (samples * channels))
                times = {c: [] for c in candidates}
                cpu = {c: [] for c in candidates}
                for _ in range(rounds):
                    for c in candidates:
                        start, start_cpu = time.perf_counter(), cpu_seconds()
                        for _ in range(repeat):
                            sfilter.call(b, a, x, zx, zy, 0, 0, workers=c)
                        times[c].append((time.perf_counter() - start) / repeat)
                        cpu[c].append((cpu_seconds() - start_cpu) / repeat)
                median = {c: statistics.median(t) for c, t in times.items()}
                best = min((c for c in candidates if c is not None), key=median.__getitem__)
                ratio = median[None] / median[best]
                worst = max(worst, ratio)
                row = (f"| {channels} | 2^{log2} | {order} | {median[None] * 1e3:.3f} | "
                       f"{median[best] * 1e3:.3f} | {best} | {ratio:.2f} |")
                if args.cpu_time:
                    row += f" {statistics.median(cpu[None]) / statistics.median(cpu[1]):.2f} |"
                if args.all:
                    row += " " + " ".join(f"{c}:{median[c] * 1e3:.3f}" for c in candidates[1:])
                print(row, flush=True)
    print(f"worst default / best: {worst:.2f}")


if __name__ == "__main__":
    main()
