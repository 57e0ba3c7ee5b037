#!/usr/bin/env python3
"""Writes the seed corpus of filter_call_fuzz: a few well-formed calls in the
byte layout the fuzzer decodes (counts, then per input: kind, dimension
count, dims, data)."""
import pathlib
import struct

out = pathlib.Path(__file__).parent / "corpus" / "filter_call"
out.mkdir(parents=True, exist_ok=True)

def array(values, rows, cols, complex_=False):
    kind = 0x40 if complex_ else 0  # kClasses[0] is single
    data = struct.pack(f"<{len(values)}f", *values)
    body = data if not complex_ else data + data
    return bytes([kind, 0, rows, cols]) + body

def position(value):
    return bytes([0, 0, value & 0xFF])

def call(b, a, x, xh, yh, p, q, nin=7, nout=5):
    return bytes([nin, nout]) + b + a + x + xh + yh + position(p) + position(q)

seeds = {
    "real_biquad": call(array([0.25, 0.5, 0.25], 3, 1), array([1.0, -0.5, 0.125], 3, 1),
                        array([1, 0, 0, 0, 1, 2, 3, 4], 4, 2), array([0] * 6, 3, 2),
                        array([0] * 4, 2, 2), 0, 0),
    "complex_signal": call(array([1.0, 0.5], 2, 1), array([2.0, 0.25], 2, 1),
                           array([1, -1, 2, -2, 3, -3], 3, 2, True), array([0] * 4, 2, 2),
                           array([0] * 2, 1, 2), 1, 0),
    "complex_coefficients": call(array([1.0, 2.0], 2, 1, True), array([3.0], 1, 1),
                                 array([1, 2, 3], 3, 1), array([0] * 2, 2, 1),
                                 array([], 0, 1), 0, 5),
    "refused_position": call(array([1.0], 1, 1), array([1.0], 1, 1), array([1, 2], 2, 1),
                             array([0], 1, 1), array([], 0, 1), 9, 0),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
