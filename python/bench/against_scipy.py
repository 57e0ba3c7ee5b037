"""Small calls of the package against SciPy's, as a ratio of times.

    PYTHONPATH=build/python /usr/bin/python3 python/bench/against_scipy.py [SAMPLES] [ROUNDS]

For one float32 channel of SAMPLES samples (64 by default) through an
order-4 (b, a) filter (and a cascade of two sections), each round times
every entry once, in turn, so that a machine whose load changes weighs on
all of them alike; the medians over ROUNDS rounds (15) are printed, each
with its ratio to SciPy's call of the same kind:

* sfilter.call, Filter.process and lfilter(state=, return_state=True)
  against scipy.signal.lfilter(b, a, x, zi=zi);
* lfilter(b, a, x) from rest against scipy.signal.lfilter(b, a, x);
* sosfilt(sos, x) of two sections against scipy.signal.sosfilt(sos, x).
"""

import statistics
import sys
import timeit

import numpy as np
import scipy.signal

import sfilter

SAMPLES = int(sys.argv[1]) if len(sys.argv) > 1 else 64
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 15
CALLS = 5000


def main() -> None:
    sos64 = scipy.signal.butter(4, 0.2, output="sos")
    b64, a64 = scipy.signal.sos2tf(sos64)
    b, a = b64.astype(np.float32), a64.astype(np.float32)
    sos = sos64.astype(np.float32)
    x = np.random.default_rng(1).standard_normal(SAMPLES).astype(np.float32)
    zi = scipy.signal.lfilter_zi(b, a).astype(np.float32)
    xh = np.zeros(b.size, np.float32)
    yh = np.zeros(a.size - 1, np.float32)
    _, state = sfilter.lfilter(b, a, x, return_state=True)
    f = sfilter.Filter(b, a)
    sos_filter = sfilter.Filter(sos=sos)

    cases = {
        "scipy lfilter zi": lambda: scipy.signal.lfilter(b, a, x, zi=zi),
        "scipy lfilter": lambda: scipy.signal.lfilter(b, a, x),
        "scipy sosfilt": lambda: scipy.signal.sosfilt(sos, x),
        "sfilter.call": lambda: sfilter.call(b, a, x, xh, yh, 0, 0),
        "Filter.process": lambda: f.process(x),
        "lfilter state": lambda: sfilter.lfilter(b, a, x, state=state, return_state=True),
        "lfilter": lambda: sfilter.lfilter(b, a, x),
        "sosfilt": lambda: sfilter.sosfilt(sos, x),
        "Filter(sos).process": lambda: sos_filter.process(x),
    }
    against = {
        "sfilter.call": "scipy lfilter zi",
        "Filter.process": "scipy lfilter zi",
        "lfilter state": "scipy lfilter zi",
        "lfilter": "scipy lfilter",
        "sosfilt": "scipy sosfilt",
        "Filter(sos).process": "scipy sosfilt",
    }
    times = {name: [] for name in cases}
    for _ in range(ROUNDS):
        for name, function in cases.items():
            times[name].append(timeit.timeit(function, number=CALLS) / CALLS * 1e9)
    medians = {name: statistics.median(ns) for name, ns in times.items()}
    print(f"{SAMPLES} samples, order {a.size - 1}; medians of {ROUNDS} rounds of {CALLS} calls")
    for name, ns in medians.items():
        ratio = f"{ns / medians[against[name]]:5.2f} x {against[name]}" if name in against else ""
        print(f"  {name:22s} {ns / 1000:7.2f} us  {ratio}")


if __name__ == "__main__":
    main()
