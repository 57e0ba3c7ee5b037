#!/usr/bin/python3
"""The default choice of threads (sfilter.call with workers=None) against
every thread count, over shapes of signal and filter: for each shape, the
default's time, the best count's time and their ratio. The goal is a
default within 5 % of the best everywhere.

usage: bench/thread_choice.py [--build-dir build-bench] [--rounds 7] [--quick]
                              [--cpu-time] [--against OTHER-BUILD-DIR] [--write [FILE]]

Shapes: channels {1, 2, 4, 8, 9, 16, 64, 256} x samples per channel {2^10,
2^14, 2^18, 2^22} x order {1, 2, 8}, leaving out those whose signal passes
2^23 samples (32 MiB in, as much out). Each shape's candidates run in turn,
round after round, so that the machine's noise falls on all of them alike;
each round takes them in another order, shuffled from a fixed seed, so that
none always follows the same one (a call that follows one on many threads
finds its data in other cores' caches: always after the most threads, the
default lost up to a third to the one-thread run that followed it on the
same path); the median of the rounds is reported. --quick: channels {1, 2, 16} x
samples {2^10, 2^14} x order 2, two rounds, a smoke test. --write puts the
table, with the grid it covers and its worst shapes, into BENCHMARKS.md
(or FILE) between its thread-choice markers. --cpu-time adds each default's
process CPU time (user + sys) beside one thread's, per call.

--against times another build's default (an older rule) in the same
rounds, each build in a process of its own, their calls alternating: the
report then gives this build's default against the other's and against
one thread, shape by shape.

Build first: cmake --preset bench && cmake --build --preset bench
"""
import argparse
import os
import random
import resource
import statistics
import subprocess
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


def shuffled(candidates, round_number):
    """The candidates in this round's order: shuffled, the same in every run."""
    order = list(candidates)
    random.Random(round_number).shuffle(order)
    return order


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def shape_data(channels, log2, order):
    """The signal and histories of a shape: the same in every process."""
    rng = np.random.default_rng(channels * 1000 + log2 * 10 + order)
    x = np.asfortranarray(rng.standard_normal((1 << log2, channels), np.float32))
    zx = np.zeros((order + 1, channels), np.float32, order="F")
    zy = np.zeros((order, channels), np.float32, order="F")
    return x, zx, zy


def repeats(samples, channels):
    """Short calls are timed as a run of calls, long ones alone."""
    return max(1, (1 << 20) // (samples * channels))


def serve(build_dir):
    """Times calls for a parent (--against): reads "channels log2 order
    workers" lines (workers "None" for the default), writes the seconds of
    one call for each."""
    sys.path.insert(0, os.path.join(build_dir, "python"))
    import sfilter

    cached = None
    for line in sys.stdin:
        channels, log2, order, workers = line.split()
        channels, log2, order = int(channels), int(log2), int(order)
        workers = None if workers == "None" else int(workers)
        if cached is None or cached[0] != (channels, log2, order):
            b, a = coefficients(order)
            cached = ((channels, log2, order), b, a, *shape_data(channels, log2, order))
        _, b, a, x, zx, zy = cached
        repeat = repeats(x.shape[0], channels)
        start = time.perf_counter()
        for _ in range(repeat):
            sfilter.call(b, a, x, zx, zy, 0, 0, workers=workers)
        print((time.perf_counter() - start) / repeat, flush=True)


def against(args):
    """This build's default against another build's, alternating."""
    here = os.path.abspath(__file__)
    builds = {name: subprocess.Popen([sys.executable, here, "--serve", directory],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
              for name, directory in (("new", args.build_dir), ("old", args.against))}

    def timed(build, shape, workers):
        process = builds[build]
        process.stdin.write(" ".join(map(str, (*shape, workers))) + "\n")
        process.stdin.flush()
        return float(process.stdout.readline())

    cores = len(os.sched_getaffinity(0))
    orders = (2, 8) if args.quick else ORDERS
    rounds = 5 if args.quick else args.rounds
    print(f"{cores} processors usable; {rounds} rounds; medians")
    print("| channels | samples | order | old default (ms) | new default (ms) | new 1 thread (ms) "
          "| best new count (ms) | new / old | new / 1 thread |")
    print("|---|---|---|---|---|---|---|---|---|")
    worst_old = worst_one = 0.0
    counts = sorted({c for c in (2, 4, 8, cores) if c <= cores})
    for order in orders:
        for log2 in LOG2_SAMPLES:
            for channels in CHANNELS:
                if (1 << log2) * channels > MOST_SAMPLES:
                    continue
                shape = (channels, log2, order)
                runs = [("old", None), ("new", None), ("new", 1)] + [
                    ("new", c) for c in counts if c <= channels]
                times = {run: [] for run in runs}
                for r in range(rounds):
                    for run in shuffled(runs, r):
                        times[run].append(timed(*run[:1], shape, run[1]))
                median = {run: statistics.median(t) for run, t in times.items()}
                best = min((r for r in runs if r[0] == "new" and r[1] is not None),
                           key=median.__getitem__)
                old, new, one = median[("old", None)], median[("new", None)], median[("new", 1)]
                worst_old, worst_one = max(worst_old, new / old), max(worst_one, new / one)
                print(f"| {channels} | 2^{log2} | {order} | {old * 1e3:.3f} | {new * 1e3:.3f} | "
                      f"{one * 1e3:.3f} | {median[best] * 1e3:.3f} ({best[1]}) | {new / old:.2f} | "
                      f"{new / one:.2f} |", flush=True)
    print(f"worst new / old: {worst_old:.2f}; worst new / 1 thread: {worst_one:.2f}")
    for process in builds.values():
        process.stdin.close()
        process.wait()


def report_lines(grid, cores, counts, rounds, table, quick):
    """The BENCHMARKS.md section: the grid, the table and its worst shapes.
    `table`: (channels, log2, order, default s, best s, best count) rows."""
    channels, log2s, orders = grid
    worst = sorted(table, key=lambda r: r[3] / r[4], reverse=True)
    lines = [THREADS[0], "## Thread choice", "",
             "`bench/thread_choice.py --write`: `sfilter.call` with the default threads "
             "(`workers=None`) against every thread count tried "
             f"({', '.join(map(str, counts))}; {cores} processors usable), shape by shape, each "
             f"shape's candidates in turn over {rounds} rounds, medians. A reduced grid: channels "
             f"{{{', '.join(map(str, channels))}}} × samples per channel "
             f"{{{', '.join(f'2^{v}' for v in log2s)}}} × order {{{', '.join(map(str, orders))}}} "
             f"(every pole at 0.5), leaving out shapes past 2^23 samples in all. The goal is a "
             f"default within 5 % of the best count everywhere.", ""]
    if quick:
        lines += ["**Quick run: a few small shapes, two rounds; these figures say nothing.**", ""]
    lines += ["| channels | samples | order | default (ms) | best (ms) | best count | "
              "default / best |", "|---|---|---|---|---|---|---|"]
    for c, l, o, d, b, n in table:
        lines.append(f"| {c} | 2^{l} | {o} | {d * 1e3:.3f} | {b * 1e3:.3f} | {n} | {d / b:.2f} |")
    lines += ["", "Worst shapes, default / best: " + "; ".join(
        f"{c} ch × 2^{l}, order {o}: {d / b:.2f} ({n} threads best)"
        for c, l, o, d, b, n in worst[:5]) + ".", THREADS[1]]
    return lines


THREADS = ("<!-- thread choice -->", "<!-- /thread choice -->")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--serve":
        serve(sys.argv[2])
        return
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="a few small shapes, 2 rounds")
    parser.add_argument("--cpu-time", action="store_true")
    parser.add_argument("--all", action="store_true", help="every count's time too")
    parser.add_argument("--against", metavar="OTHER-BUILD-DIR",
                        help="another build whose default is timed beside this one's")
    parser.add_argument("--write", nargs="?", const=os.path.join(ROOT, "BENCHMARKS.md"),
                        metavar="FILE", help="put the table into BENCHMARKS.md (or FILE)")
    args = parser.parse_args()
    if args.against:
        against(args)
        return
    sys.path.insert(0, os.path.join(args.build_dir, "python"))
    import sfilter

    cores = len(os.sched_getaffinity(0))
    counts = sorted({c for c in (1, 2, 3, 4, 6, 8, 12, 16, cores) if c <= cores})
    orders = (2,) if args.quick else ORDERS
    channel_counts = (1, 2, 16) if args.quick else CHANNELS
    log2s = (10, 14) if args.quick else LOG2_SAMPLES
    rounds = 2 if args.quick else args.rounds
    rng = np.random.default_rng(1)
    table = []
    print(f"{cores} processors usable; counts tried: {counts}")
    header = "| channels | samples | order | default (ms) | best (ms) | best count | default / best |"
    if args.cpu_time:
        header += " CPU default / CPU 1 |"
    print(header)
    print("|" + "---|" * (header.count("|") - 1))
    worst = 0.0
    for order in orders:
        b, a = coefficients(order)
        for log2 in log2s:
            for channels in channel_counts:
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
                for r in range(rounds):
                    for c in shuffled(candidates, r):
                        start, start_cpu = time.perf_counter(), cpu_seconds()
                        for _ in range(repeat):
                            sfilter.call(b, a, x, zx, zy, 0, 0, workers=c)
                        times[c].append((time.perf_counter() - start) / repeat)
                        cpu[c].append((cpu_seconds() - start_cpu) / repeat)
                median = {c: statistics.median(t) for c, t in times.items()}
                best = min((c for c in candidates if c is not None), key=median.__getitem__)
                ratio = median[None] / median[best]
                worst = max(worst, ratio)
                table.append((channels, log2, order, median[None], median[best], best))
                row = (f"| {channels} | 2^{log2} | {order} | {median[None] * 1e3:.3f} | "
                       f"{median[best] * 1e3:.3f} | {best} | {ratio:.2f} |")
                if args.cpu_time:
                    row += f" {statistics.median(cpu[None]) / statistics.median(cpu[1]):.2f} |"
                if args.all:
                    row += " " + " ".join(f"{c}:{median[c] * 1e3:.3f}" for c in candidates[1:])
                print(row, flush=True)
    print(f"worst default / best: {worst:.2f}")
    if args.write:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from user_paths import splice
        lines = report_lines((channel_counts, log2s, orders), cores, counts, rounds, table,
                             args.quick)
        source = args.write if os.path.exists(args.write) else os.path.join(ROOT, "BENCHMARKS.md")
        with open(source) as f:
            text = splice(f.read(), lines, anchor="## How time grows")
        with open(args.write, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
