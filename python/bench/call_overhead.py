"""Per-call time of sfilter.call against the plug-in call alone, for a small block.

    cmake --build build --target sfilter_call_overhead
    PYTHONPATH=build/python /usr/bin/python3 python/bench/call_overhead.py [ROWS] [COLUMNS]

Times, best of five rounds, for a block of ROWS samples x COLUMNS channels
(64 x 1 by default), nb = na = 3, histories at rest:

* the plug-in call in a C++ loop of zq::Plugin::call (sfilter_call_overhead);
* sfilter._host.Plugin.call on float32 arrays and float positions: the native
  module's copying in and out and the GIL round trip;
* sfilter.call with NumPy arrays and Python numbers: the dtype rules and
  shapes on top;
* Filter.process on the same block.
"""

import subprocess
import sys
import timeit
from pathlib import Path

import numpy as np

import sfilter
from sfilter._plugin import plugin

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 64
COLUMNS = int(sys.argv[2]) if len(sys.argv) > 2 else 1
CALLS = 20000


def best_ns(function) -> float:
    return min(timeit.repeat(function, number=CALLS, repeat=5)) / CALLS * 1e9


def main() -> None:
    b = np.full(3, 0.25, np.float32)
    a = np.array([1.0, -0.5, 0.125], np.float32)
    x = np.ones((ROWS, COLUMNS), np.float32)
    xh = np.zeros((3, COLUMNS), np.float32)
    yh = np.zeros((2, COLUMNS), np.float32)
    p = q = 0.0
    raw_inputs = (b, a, x, xh, yh, p, q)
    loaded = plugin()
    f = sfilter.Filter(b, a, channels=COLUMNS, axis=0)

    program = Path(__file__).resolve().parents[2] / "build" / "bin" / "sfilter_call_overhead"
    native = float(subprocess.run([str(program), str(sfilter.plugin_path()), str(ROWS), str(COLUMNS)],
                                  check=True, capture_output=True, text=True).stdout)
    rows = [
        ("plug-in call alone (C++ loop)", native),
        ("sfilter._host.Plugin.call", best_ns(lambda: loaded.call(raw_inputs, 5))),
        ("sfilter.call", best_ns(lambda: sfilter.call(b, a, x, xh, yh, 0, 0))),
        ("Filter.process", best_ns(lambda: f.process(x))),
    ]
    print(f"block of {ROWS} x {COLUMNS}")
    for name, ns in rows:
        print(f"  {name:32s} {ns / 1000:8.2f} us   (+{(ns - native) / 1000:.2f} us)")


if __name__ == "__main__":
    main()
