#!/usr/bin/python3
"""The baseline of `sfilter filter` in bench/compare: a recording filtered
block by block with scipy.signal.lfilter, the state carried in zi, read
through a NumPy memmap and written block by block; with --threads N, each
block's channels filtered in a pool of N threads (made once, before the
first block), an even split of the channels, each thread its channels of
the block as a C-order array along its last axis.

usage: bench/scipy_stream.py B A IN OUT [--block FRAMES] [--threads N]

B and A are comma-separated coefficients. IN is a 2-d float32 NPY file
(frames, channels) or a 32-bit float WAV file; OUT gets the same format.
"""
import argparse
import struct

import numpy as np
from concurrent.futures import ThreadPoolExecutor

from scipy.signal import lfilter


def wav_layout(path):
    """(channels, data offset, frames) of a 32-bit float WAV file."""
    with open(path, "rb") as f:
        riff, _, wave = struct.unpack("<4sI4s", f.read(12))
        assert riff == b"RIFF" and wave == b"WAVE", path
        channels = None
        while True:
            tag, size = struct.unpack("<4sI", f.read(8))
            if tag == b"fmt ":
                fmt = f.read(size)
                kind, channels, _, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
                assert bits == 32 and kind in (3, 0xFFFE), (kind, bits)
            elif tag == b"data":
                return channels, f.tell(), size // (4 * channels)
            else:
                f.seek(size + (size & 1), 1)


def wav_header(channels, frames, rate=48000):
    data = frames * channels * 4
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("b")
    parser.add_argument("a")
    parser.add_argument("input")
    parser.add_argument("output")
    parser.add_argument("--block", type=int, default=65536)
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()
    b = np.array([float(v) for v in args.b.split(",")], np.float32)
    a = np.array([float(v) for v in args.a.split(",")], np.float32)
    if args.input.endswith(".npy"):
        x = np.load(args.input, mmap_mode="r")
        y = np.lib.format.open_memmap(args.output, mode="w+", dtype=np.float32, shape=x.shape)
        write = None
    else:
        channels, offset, frames = wav_layout(args.input)
        x = np.memmap(args.input, np.float32, "r", offset, (frames, channels))
        out = open(args.output, "wb")
        out.write(wav_header(channels, frames))
        y = None
        write = out.write
    zi = np.zeros((max(len(a), len(b)) - 1, x.shape[1]), np.float32)
    channels = x.shape[1]
    threads = max(1, min(args.threads, channels))
    edges = [channels * k // threads for k in range(threads + 1)]
    groups = list(zip(edges[:-1], edges[1:]))
    pool = ThreadPoolExecutor(threads) if threads > 1 else None
    # Each group's state, channels x taps (lfilter's zi along the last axis).
    states = [np.ascontiguousarray(zi[:, g0:g1].T) for g0, g1 in groups]

    def pooled(rows):
        block = np.empty(rows.shape, np.float32)

        def one(k):
            g0, g1 = groups[k]
            part, states[k] = lfilter(b, a, np.ascontiguousarray(rows[:, g0:g1].T), zi=states[k])
            block[:, g0:g1] = part.T
        list(pool.map(one, range(threads)))
        return block

    for first in range(0, x.shape[0], args.block):
        if pool:
            block = pooled(x[first:first + args.block])
        else:
            block, zi = lfilter(b, a, x[first:first + args.block], axis=0, zi=zi)
        if write:
            write(block.astype(np.float32, copy=False).tobytes())
        else:
            y[first:first + args.block] = block
    if pool:
        pool.shutdown()
    if write:
        out.close()
    else:
        y.flush()


if __name__ == "__main__":
    main()
