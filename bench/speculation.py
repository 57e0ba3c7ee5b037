#!/usr/bin/python3
"""Filtering one or two channels along their length (engine/calls/speculative_calls.h).

Two parts, both on noise:

convergence
    For each filter, where a run started from rest at a boundary meets the
    true run (every section's outputs the same bit for bit from there on),
    at 15 boundaries of 2^21 samples: the fewest and most samples it takes,
    or "never" within the rest of the chunk (2^17 samples).

speed
    sfilter.sosfilt / lfilter on 1 thread and on every thread against
    scipy.signal.sosfilt / lfilter (one thread) and against sfilter's
    sequential path (one plug-in call per section), the candidates
    alternating within each repetition; medians.

Run from a build: PYTHONPATH=build/python /usr/bin/python3 bench/speculation.py
"""

from __future__ import annotations

import argparse
import statistics
import time
import warnings

import numpy as np
import scipy.signal as ss

import sfilter
from sfilter._plugin import plugin


def sections_of(sos):
    return [(np.asarray(s[:3], np.float32), np.asarray(s[3:], np.float32)) for s in sos]


FILTERS = {
    "butter(8, 0.2, sos)": sections_of(ss.butter(8, 0.2, output="sos")),
    "butter(4, 0.1, sos)": sections_of(ss.butter(4, 0.1, output="sos")),
    "ellip(8, 0.5, 60, 0.2, sos)": sections_of(ss.ellip(8, 0.5, 60, 0.2, output="sos")),
    "cheby1(6, 1, 0.05, sos)": sections_of(ss.cheby1(6, 1, 0.05, output="sos")),
    "butter(8, 0.02, sos)": sections_of(ss.butter(8, 0.02, output="sos")),
    "butter(8, 0.05, sos)": sections_of(ss.butter(8, 0.05, output="sos")),
    "biquad butter(2, 0.01)": [tuple(np.asarray(v, np.float32) for v in ss.butter(2, 0.01))],
    "biquad butter(2, 0.001)": [tuple(np.asarray(v, np.float32) for v in ss.butter(2, 0.001))],
    "(b, a) butter(4, 0.1)": [tuple(np.asarray(v, np.float32) for v in ss.butter(4, 0.1))],
    "(b, a) butter(4, 0.2)": [tuple(np.asarray(v, np.float32) for v in ss.butter(4, 0.2))],
    "(b, a) butter(6, 0.2)": [tuple(np.asarray(v, np.float32) for v in ss.butter(6, 0.2))],
    "(b, a) butter(8, 0.2)": [tuple(np.asarray(v, np.float32) for v in ss.butter(8, 0.2))],
}


def each_section(sections, x):
    """Every section's output over x from rest, one plug-in call each."""
    outputs = []
    for b, a in sections:
        x = sfilter.lfilter(b, a, x, workers=1)
        outputs.append(x)
    return outputs


def convergence(samples: int, chunks: int, window: int, seed: int) -> None:
    x = np.random.default_rng(seed).standard_normal(samples).astype(np.float32)
    print(f"## Where a run from rest meets the true one ({samples} samples of noise, "
          f"{chunks - 1} boundaries, at most {window} samples after each)\n")
    print("| filter | fewest | most | boundaries that never met |")
    print("|---|---:|---:|---:|")
    for name, sections in FILTERS.items():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sfilter.NonFiniteOutputWarning)
            warnings.simplefilter("ignore", sfilter.StabilityWarning)
            truth = each_section(sections, x)
        if not np.isfinite(truth[-1]).all():
            print(f"| {name} | unstable in binary32 | | |")
            continue
        meetings, never = [], 0
        for k in range(1, chunks):
            start = k * samples // chunks
            end = min(samples, start + window)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", sfilter.StabilityWarning)
                guess = each_section(sections, x[start:end])
            last = 0
            for true_output, guessed in zip(truth, guess):
                t = true_output[start:end].view(np.uint32)
                g = guessed.view(np.uint32)
                differ = np.flatnonzero(t != g)
                if differ.size:
                    last = max(last, int(differ[-1]) + 1)
            if last >= end - start - 8:  # still differing at the window's end
                never += 1
            else:
                meetings.append(last)
        fewest = f"{min(meetings):,}" if meetings else "-"
        most = f"{max(meetings):,}" if meetings else "-"
        print(f"| {name} | {fewest} | {most} | {never} |")
    print()


def sequential(sections, x):
    """One plug-in call per section over the whole signal: the path without
    chunks."""
    x = np.asfortranarray(x.reshape(x.shape[0], -1))
    for b, a in sections:
        channels = x.shape[1]
        ih = np.zeros((b.size, channels), np.float32, order="F")
        oh = np.zeros((a.size - 1, channels), np.float32, order="F")
        x = plugin().call((b.reshape(-1, 1), a.reshape(-1, 1), x, ih, oh, 0.0, 0.0), 5)[0]
    return x


def speed(samples: int, repeats: int, seed: int) -> None:
    rng = np.random.default_rng(seed)
    sos8 = ss.butter(8, 0.05, output="sos")
    biquad = ss.butter(2, 0.05)
    order8 = ss.butter(8, 0.2)
    mono = rng.standard_normal(samples).astype(np.float32)
    stereo = rng.standard_normal((2, samples)).astype(np.float32)  # scipy's layout
    workloads = {
        "mono butter(8, 0.05, sos)": (
            lambda w: sfilter.sosfilt(sos8, mono, workers=w),
            lambda: ss.sosfilt(sos8, mono),
            lambda: sequential(sections_of(sos8), mono)),
        "stereo butter(8, 0.05, sos)": (
            lambda w: sfilter.sosfilt(sos8, stereo, workers=w),
            lambda: ss.sosfilt(sos8, stereo),
            lambda: sequential(sections_of(sos8), np.ascontiguousarray(stereo.T))),
        "mono biquad butter(2, 0.05)": (
            lambda w: sfilter.lfilter(*biquad, mono, workers=w),
            lambda: ss.lfilter(*biquad, mono),
            lambda: sequential([tuple(np.asarray(v, np.float32) for v in biquad)], mono)),
        "mono (b, a) butter(8, 0.2) (falls back)": (
            lambda w: sfilter.lfilter(*order8, mono, workers=w),
            lambda: ss.lfilter(*order8, mono),
            lambda: sequential([tuple(np.asarray(v, np.float32) for v in order8)], mono)),
    }
    cores = sfilter._workers.cores()
    print(f"## Speed, {samples} samples, medians of {repeats} alternating runs "
          f"(ms; {cores} usable processors)\n")
    print("| workload | scipy (1 thread) | sfilter sequential | sfilter 1 thread | "
          f"sfilter {cores} threads | scipy / 1 thread | scipy / {cores} threads | "
          "sequential / 1 thread |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|")
    for name, (ours, theirs, plain) in workloads.items():
        runs = {"scipy": theirs, "sequential": plain, "one": lambda: ours(1),
                "all": lambda: ours(-1)}
        times = {key: [] for key in runs}
        for _ in range(repeats):
            for key, run in runs.items():
                start = time.perf_counter()
                run()
                times[key].append(time.perf_counter() - start)
        m = {key: statistics.median(v) * 1e3 for key, v in times.items()}
        print(f"| {name} | {m['scipy']:.2f} | {m['sequential']:.2f} | {m['one']:.2f} | "
              f"{m['all']:.2f} | {m['scipy'] / m['one']:.2f} | {m['scipy'] / m['all']:.2f} | "
              f"{m['sequential'] / m['one']:.2f} |")
    print()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--part", choices=["convergence", "speed", "both"], default="both")
    parser.add_argument("--samples", type=int, default=1 << 22, help="of the speed part")
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.part in ("convergence", "both"):
        convergence(1 << 21, 16, 1 << 17, args.seed)
    if args.part in ("speed", "both"):
        speed(args.samples, args.repeats, args.seed)


if __name__ == "__main__":
    main()
