"""The user paths of bench/compare: what users run (sfilter.lfilter and
sosfilt, the `sfilter filter` program, sfilter.dask, the kernel profiles)
against what they would run instead, each pair timed in one run,
alternating, the median of several repetitions. Where sfilter runs on
several threads, SciPy runs on as many too: a pool of threads made once,
outside the timing, over the same channel groups (scipy.signal's lfilter and
sosfilt release the GIL while they filter), beside SciPy on one thread.

Used by bench/compare; needs the bench build's Python package and program.
With quick=True every row runs at small sizes, for the smoke test that
keeps this script working (its figures mean nothing).
"""
import ctypes
import inspect
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.signal import butter, lfilter as scipy_lfilter, sosfilt as scipy_sosfilt

HERE = os.path.dirname(os.path.abspath(__file__))

# W1's filter (nb = na = 9) and the README's biquad, as decimal text both
# languages read exactly.
B9 = [0.0625, 0.125, 0.1875, 0.25, 0.25, 0.1875, 0.125, 0.0625, 0.03125]
A9 = [2.0, -0.5, 0.25, -0.125, 0.0625, -0.03125, 0.015625, -0.0078125, 0.00390625]
B3 = [0.2, 0.4, 0.2]
A3 = [1.25, -0.3, 0.1]


def alternate(runs, repetitions):
    """Each callable of `runs` (name -> f), in turn, `repetitions` times:
    name -> the list of its wall times, so that a busy spell on the machine
    falls on all of them alike."""
    times = {name: [] for name in runs}
    for _ in range(repetitions):
        for name, f in runs.items():
            start = time.perf_counter()
            f()
            times[name].append(time.perf_counter() - start)
    return times


def median(values):
    return statistics.median(values)


def run_process(argv, env=None):
    """Runs a program; (wall seconds, peak resident bytes of that program).
    The peak comes from /usr/bin/time, whose own small process runs the
    program: a child forked from this (large) process would count this
    process's pages as its own until it starts the program."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        # Its standard input an empty pipe, its output kept (there is none
        # with --quiet): nothing opened under /dev.
        subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M", *argv], env=env, check=True,
                       input=b"", capture_output=True)
        seconds = time.perf_counter() - start
        return seconds, int(peak.read().split()[-1]) * 1024


def run_cpu(argv):
    """Runs a program, its standard input closed; (wall seconds, CPU
    seconds, user + sys, of that program and whatever it waited for)."""
    start = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_CLOSE, 0)])
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{' '.join(argv)} ended with status {os.waitstatus_to_exitcode(status)}")
    return seconds, usage.ru_utime + usage.ru_stime


_libc = ctypes.CDLL(None, use_errno=True)
_SYNC_FILE_RANGE_WRITE = 2
_FALLOC_FL_KEEP_SIZE = 1


def copy_synced(source, target):
    """The floor of a job that reads a file and must leave a new one safely
    on disk, done as the program does it: the new file's blocks set aside
    first (fallocate, its size unchanged), the bytes read and written in
    1 MiB pieces with the writeback started every 8 MiB, the copy fsynced,
    renamed into place and its folder fsynced. Wall seconds."""
    start = time.perf_counter()
    staged = target + ".part"
    piece = bytearray(1 << 20)
    with open(source, "rb", buffering=0) as f, open(staged, "wb", buffering=0) as g:
        _libc.fallocate(g.fileno(), ctypes.c_int(_FALLOC_FL_KEEP_SIZE), ctypes.c_int64(0),
                        ctypes.c_int64(os.fstat(f.fileno()).st_size))
        unstarted = 0
        while (n := f.readinto(piece)):
            g.write(memoryview(piece)[:n])
            unstarted += n
            if unstarted >= 8 << 20:
                unstarted = 0
                _libc.sync_file_range(g.fileno(), ctypes.c_int64(0), ctypes.c_int64(0),
                                      ctypes.c_uint(_SYNC_FILE_RANGE_WRITE))
        os.fsync(g.fileno())
    os.replace(staged, target)
    folder = os.open(os.path.dirname(target), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)
    return time.perf_counter() - start


def fsync_file(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def scipy_env():
    """The environment scipy's baseline runs in: no BLAS core-type or cache
    overrides (some machines set them), which lfilter does not use anyway."""
    env = dict(os.environ)
    env.pop("OPENBLAS_CORETYPE", None)
    env.pop("OPENBLAS_L2_SIZE", None)
    return env


def even_split(channels, threads):
    """[first, end) ranges of `channels` over at most `threads`, as even as
    whole channels allow."""
    threads = max(1, min(threads, channels))
    edges = [channels * k // threads for k in range(threads + 1)]
    return [(edges[k], edges[k + 1]) for k in range(threads)]


class ScipyPool:
    """SciPy on several threads as a user would run it: one pool, made once
    and kept, each thread filtering a group of channels of a C-order array
    along its last axis into its rows of one output."""

    def __init__(self):
        self.pools = {}

    def run(self, f, x, groups):
        threads = len(groups)
        if threads not in self.pools:
            self.pools[threads] = ThreadPoolExecutor(threads)
        out = np.empty_like(x)

        def one(group):
            first, end = group
            out[first:end] = f(x[first:end])
        list(self.pools[threads].map(one, groups))
        return out

    def close(self):
        for pool in self.pools.values():
            pool.shutdown()


def sos_text(sos):
    return ";".join(",".join(repr(float(v)) for v in row) for row in sos)


def write_wav(path, channels, frames, seed):
    from scipy_stream import wav_header
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(wav_header(channels, frames))
        for first in range(0, frames, 2**20):
            n = min(2**20, frames - first)
            f.write(rng.standard_normal((n, channels), np.float32).tobytes())
        # On the disk before any run: its write-back would slow the first ones.
        f.flush()
        os.fsync(f.fileno())


def write_npy(path, channels, frames, seed):
    x = np.lib.format.open_memmap(path, "w+", np.float32, (frames, channels))
    rng = np.random.default_rng(seed)
    for first in range(0, frames, 2**18):
        n = min(2**18, frames - first)
        x[first:first + n] = rng.standard_normal((n, channels), np.float32)
    x.flush()
    del x
    fsync_file(path)


class UserPaths:
    def __init__(self, build_dir, repetitions, quick=False):
        self.build_dir = build_dir
        self.repetitions = repetitions
        self.quick = quick
        sys.path.insert(0, os.path.join(build_dir, "python"))
        sys.path.insert(0, HERE)
        import sfilter  # noqa: E402  (the bench build's package)
        self.sfilter = sfilter
        self.pool = ScipyPool()
        self.rows = []

    def size(self, full, quick):
        return quick if self.quick else full

    def reps(self, least):
        return 2 if self.quick else max(self.repetitions, least)

    def cores(self):
        try:
            from sfilter._workers import cores
            return cores()
        except ImportError:
            return len(os.sched_getaffinity(0))

    def row(self, name, what, ours, theirs, goal, unit="ms", rss=None, floor=None, scipy=False,
            multiple=False):
        """`floor`: (times, what) of what no version of sfilter's path can
        beat, timed beside the row: the best ratio the path could reach.
        `multiple`: the ratio shown is sfilter's time as a multiple of the
        baseline's (a profile's time × the default filter's), not the
        baseline's over sfilter's.
        Where both sides were timed round by round, the ratio is the median
        of the rounds' ratios, so that a busy round moves both sides of its
        own ratio alike."""
        if floor is not None:
            floor = dict(seconds=median(floor[0]), what=floor[1])
        paired = len(ours) == len(theirs)
        self.rows.append(dict(
            name=name, what=what, ours=median(ours), theirs=median(theirs), goal=goal, unit=unit,
            rss=rss, repetitions=len(ours), floor=floor, scipy=scipy, multiple=multiple,
            ratio=median([t / o for o, t in zip(ours, theirs)]) if paired else None,
            inverse=median([o / t for o, t in zip(ours, theirs)]) if paired else None))
        r = self.rows[-1]
        print(f"{name} {what}: {r['ours']:.4g} against {r['theirs']:.4g} "
              f"({r['ratio'] or r['theirs'] / r['ours']:.2f}x)", file=sys.stderr)

    def skip(self, name, what, why):
        """A row whose feature this build does not have: listed, not timed."""
        self.rows.append(dict(name=name, what=what, skipped=why))
        print(f"{name} {what}: skipped, {why}", file=sys.stderr)

    def groups(self, b, a, channels, samples, workers, complex_signal=False):
        """The channel groups sfilter splits a call (b, a) on `channels` ×
        `samples` into with `workers`, by the package's own rule; an even
        split over its thread count if this build's rule cannot be asked."""
        dtype = np.complex64 if complex_signal else np.float32
        b, a = np.asarray(b, dtype), np.asarray(a, dtype)
        try:
            from sfilter._workers import channel_groups, worker_count
            threads = worker_count(workers, channels, channels * samples)
            # Only the shapes and kinds are read: a strided view of one value.
            x = np.lib.stride_tricks.as_strided(np.zeros(1, dtype), (samples, channels), (0, 0))
            return channel_groups(x, b, a, np.zeros((b.size, channels), dtype),
                                  np.zeros((a.size - 1, channels), dtype), threads,
                                  chosen=workers is None)
        except (ImportError, TypeError, AttributeError):
            count = self.cores() if workers in (None, -1) else workers
            return even_split(channels, count)

    def pool_rows(self, name, what, ours, theirs, floor=None, goal=None, one_goal=None):
        """sfilter's times against SciPy on one thread (theirs["scipy"]) and,
        where given, in a pool (theirs["pool"], with its thread count)."""
        self.row(name, f"{what}; baseline SciPy on one thread", ours, theirs["scipy"], one_goal,
                 floor=floor, scipy=True)
        if "pool" in theirs:
            times, threads, how = theirs["pool"]
            self.row(name, f"the same; baseline SciPy in a pool of {threads} threads over {how}",
                     ours, times, goal, scipy=True)

    # --- In-process rows ---------------------------------------------------------

    def lfilter_rows(self, w4_b, w4_a, w4_x):
        sf = self.sfilter
        f32 = np.float32
        rng = np.random.default_rng(1)
        b9, a9, b3, a3 = (np.array(v, f32) for v in (B9, A9, B3, A3))
        samples = self.size(65536, 4096)
        x = rng.standard_normal((64, samples)).astype(f32)
        reps = self.reps(9)
        # Floors: a split call's threads each filter a group of channels, so
        # it cannot beat its widest group filtered alone on one thread.
        groups = self.groups(b9, a9, 64, samples, -1)
        widest = max(end - first for first, end in groups)
        t = alternate({"one": lambda: sf.lfilter(b9, a9, x, workers=1),
                       "all": lambda: sf.lfilter(b9, a9, x, workers=-1),
                       "group": lambda: sf.lfilter(b9, a9, x[:widest], workers=1),
                       "scipy": lambda: scipy_lfilter(b9, a9, x),
                       "pool": lambda: self.pool.run(lambda part: scipy_lfilter(b9, a9, part),
                                                     x, groups)}, reps)
        self.row("U1", f"`lfilter(b9, a9, x)`, x 64 × {samples:,} C-order, one worker", t["one"],
                 t["scipy"], 4)
        self.row("U1", "the same, every core (`workers=-1`)", t["all"], t["scipy"], 12,
                 floor=(t["group"], f"its widest group ({widest} channels) alone"))
        self.row("U1", f"the same, every core; baseline SciPy in a pool of {len(groups)} threads "
                 f"over sfilter's {len(groups)} channel groups", t["all"], t["pool"], None,
                 scipy=True)
        length = self.size(2**20, 2**14)
        stereo = rng.standard_normal((2, length)).astype(f32)
        halves = [(0, 1), (1, 2)]
        for label, b, a, goal in [("order 8", b9, a9, 1.5), ("biquad", b3, a3, 3)]:
            t = alternate({"ours": lambda: sf.lfilter(b, a, stereo),
                           "channel": lambda: sf.lfilter(b, a, stereo[0]),
                           "scipy": lambda: scipy_lfilter(b, a, stereo),
                           "pool": lambda: self.pool.run(lambda part: scipy_lfilter(b, a, part),
                                                         stereo, halves)}, reps)
            self.row("U2", f"stereo 2 × {length:,}, {label}", t["ours"], t["scipy"], goal,
                     floor=(t["channel"], "one channel alone"))
            self.row("U2", "the same; baseline SciPy in a pool of 2 threads, a channel each",
                     t["ours"], t["pool"], None, scipy=True)
        w4_x = w4_x[:, :self.size(w4_x.shape[1], 4096)]
        groups = self.groups(w4_b, w4_a, w4_x.shape[0], w4_x.shape[1], None, complex_signal=True)
        widest = max(end - first for first, end in groups)
        t = alternate({"ours": lambda: sf.lfilter(w4_b, w4_a, w4_x),
                       "group": lambda: sf.lfilter(w4_b, w4_a, w4_x[:widest], workers=1),
                       "scipy": lambda: scipy_lfilter(w4_b, w4_a, w4_x),
                       "pool": lambda: self.pool.run(lambda part: scipy_lfilter(w4_b, w4_a, part),
                                                     w4_x, groups)}, reps)
        self.row("U3", f"W4 (complex, 16 × {w4_x.shape[1]:,}, nb = na = 5)", t["ours"], t["scipy"],
                 5, floor=(t["group"], f"its widest group ({widest} channels) alone"))
        if len(groups) > 1:
            self.row("U3", f"the same; baseline SciPy in a pool of {len(groups)} threads over "
                     f"sfilter's {len(groups)} channel groups", t["ours"], t["pool"], None,
                     scipy=True)

    def long_channel_rows(self):
        """One or two long channels, where SciPy cannot split the work and
        sfilter can only by time: a 4-section cascade and a biquad through
        sosfilt, and an order-8 (b, a) filter through lfilter, each on one
        worker and on every core."""
        sf = self.sfilter
        f32 = np.float32
        length = self.size(2**22, 2**15)
        rng = np.random.default_rng(7)
        mono = rng.standard_normal(length).astype(f32)
        stereo = rng.standard_normal((2, length)).astype(f32)
        reps = self.reps(7)
        sos4 = butter(8, 0.05, output="sos").astype(f32)
        sos1 = butter(2, 0.05, output="sos").astype(f32)
        for label, sos in [("`butter(8, 0.05, output='sos')` (4 sections)", sos4),
                           ("biquad `butter(2, 0.05, output='sos')`", sos1)]:
            t = alternate({"one": lambda: sf.sosfilt(sos, mono, workers=1),
                           "all": lambda: sf.sosfilt(sos, mono, workers=-1),
                           "scipy": lambda: scipy_sosfilt(sos, mono)}, reps)
            self.row("U8", f"`sosfilt(sos, x)`, mono {length:,} float32, {label}, one worker; "
                     f"baseline `scipy.signal.sosfilt` (one thread: it cannot split a channel)",
                     t["one"], t["scipy"], None, scipy=True)
            self.row("U8", "the same, every core (`workers=-1`)", t["all"], t["scipy"], None,
                     scipy=True)
        t = alternate({"one": lambda: sf.sosfilt(sos4, stereo, workers=1),
                       "all": lambda: sf.sosfilt(sos4, stereo, workers=-1),
                       "scipy": lambda: scipy_sosfilt(sos4, stereo),
                       "pool": lambda: self.pool.run(lambda part: scipy_sosfilt(sos4, part),
                                                     stereo, [(0, 1), (1, 2)])}, reps)
        what = f"`sosfilt(sos, x)`, stereo 2 × {length:,} float32, the 4 sections"
        for workers, label in [("one", "one worker"), ("all", "every core (`workers=-1`)")]:
            self.pool_rows("U8", f"{what}, {label}", t[workers],
                           {"scipy": t["scipy"], "pool": (t["pool"], 2, "the channels, one each")})
        # An order-8 filter as one (b, a) pair: its poles sit so close to the
        # unit circle that a guess of a stretch's starting state does not
        # settle within any stretch, so only the sequential recursion is
        # exact; every core against one worker shows what the default costs.
        b8, a8 = (v.astype(f32) for v in butter(8, 0.05))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            sf.lfilter(b8, a8, mono[:64])
            t = alternate({"one": lambda: sf.lfilter(b8, a8, mono, workers=1),
                           "all": lambda: sf.lfilter(b8, a8, mono, workers=-1),
                           "default": lambda: sf.lfilter(b8, a8, mono),
                           "scipy": lambda: scipy_lfilter(b8, a8, mono)}, reps)
        what = f"`lfilter(b, a, x)`, mono {length:,} float32, `butter(8, 0.05)` as one (b, a) pair"
        self.row("U9", f"{what}, every core (`workers=-1`); baseline the same on one worker "
                 f"(sequential)", t["all"], t["one"], None)
        self.row("U9", f"{what}, default workers; baseline the same on one worker (sequential)",
                 t["default"], t["one"], None)
        self.row("U9", f"{what}, default workers; baseline `scipy.signal.lfilter`", t["default"],
                 t["scipy"], None, scipy=True)

    def many_sections_row(self):
        """sosfilt on many channels, every core, against SciPy's sosfilt in
        a pool of the same size over the same groups, and on one thread."""
        sf = self.sfilter
        f32 = np.float32
        samples = self.size(2**16, 2**12)
        x = np.random.default_rng(8).standard_normal((64, samples)).astype(f32)
        sos = butter(8, 0.05, output="sos").astype(f32)
        groups = self.groups(sos[0, :3], sos[0, 3:], 64, samples, -1)
        t = alternate({"all": lambda: sf.sosfilt(sos, x, workers=-1),
                       "scipy": lambda: scipy_sosfilt(sos, x),
                       "pool": lambda: self.pool.run(lambda part: scipy_sosfilt(sos, part), x,
                                                     groups)}, self.reps(9))
        self.pool_rows("U10", f"`sosfilt(sos, x)`, x 64 × {samples:,} C-order float32, "
                       f"`butter(8, 0.05, output='sos')`, every core (`workers=-1`)", t["all"],
                       {"scipy": t["scipy"],
                        "pool": (t["pool"], len(groups), f"sfilter's {len(groups)} channel groups")})

    def pipelined_sections_rows(self):
        """Cascades with fewer channels than lanes that cannot be filtered
        along their length: an extreme low-pass whose guesses never meet, and
        a stream of blocks too short to speculate. Their sections run
        pipelined across lanes (engine/calls/pipelined_sections.h)."""
        sf = self.sfilter
        f32 = np.float32
        samples = self.size(2**22, 2**16)
        x = np.random.default_rng(15).standard_normal(samples).astype(f32)
        sos = butter(8, 0.001, output="sos").astype(f32)
        t = alternate({"ours": lambda: sf.sosfilt(sos, x),
                       "scipy": lambda: scipy_sosfilt(sos, x)}, self.reps(5))
        self.row("U15", f"`sosfilt(sos, x)`, x mono {samples:,} float32, "
                 "`butter(8, 0.001, output='sos')` (guesses never meet); baseline "
                 "`scipy.signal.sosfilt`", t["ours"], t["scipy"], None, scipy=True)

        sos = butter(8, 0.05, output="sos").astype(f32)
        block = 4096

        def ours():
            f = sf.Filter(sos=sos)
            for first in range(0, samples, block):
                f.process(x[first:first + block])

        def scipy_blocks():
            zi = np.zeros((sos.shape[0], 2), f32)
            for first in range(0, samples, block):
                _, zi = scipy_sosfilt(sos, x[first:first + block], zi=zi)

        t = alternate({"ours": ours, "scipy": scipy_blocks}, self.reps(5))
        self.row("U15", f"`Filter(sos=butter(8, 0.05, output='sos')).process` on blocks of "
                 f"{block:,} of a mono {samples:,} float32 signal; baseline "
                 "`scipy.signal.sosfilt(sos, block, zi=zi)` on the same blocks",
                 t["ours"], t["scipy"], None, scipy=True)

    def dask_row(self):
        import dask.array as da
        import sfilter.dask as sd

        f32 = np.float32
        b, a = np.array(B9, f32), np.array(A9, f32)
        samples = self.size(2**22, 2**16)
        # Samples x channels, each channel's samples together (Fortran order),
        # for both: a chunk of channels is then one stretch of memory, and its
        # transpose (channels x samples) is in C order for SciPy.
        x = np.asfortranarray(np.random.default_rng(2).standard_normal((samples, 64)).astype(f32))

        def filtered(arr):
            return sd.lfilter(b, a, arr, axis=0)
        cores = self.cores()
        pool = ThreadPoolExecutor(cores)

        def scipy_slices(width):
            def run():
                out = np.empty_like(x)

                def one(first):
                    out.T[first:first + width] = scipy_lfilter(b, a, x.T[first:first + width])
                list(pool.map(one, range(0, 64, width)))
            return run

        def sfilter_chunks(rows, width, through=filtered):
            arr = da.from_array(x, chunks=(rows, width))

            def run():
                out = np.empty_like(x)
                da.store(through(arr), out, lock=False, scheduler="threads")
            return run

        # What any dask path pays at these chunks: every chunk made anew and
        # stored, with nothing computed.
        def copied(arr):
            return arr.map_blocks(lambda chunk: chunk.copy(order="A"))

        shapes = ([(2**19, 4), (2**19, 8), (2**20, 8), (2**22, 8), (2**20, 16)] if not self.quick
                  else [(2**14, 8), (2**16, 8)])
        ours = {f"{rows}×{width}": sfilter_chunks(rows, width) for rows, width in shapes}
        theirs = {f"scipy {width}": scipy_slices(width) for width in (1, 2, 4, 8)}
        floors = {f"copy {rows}×{width}": sfilter_chunks(rows, width, copied)
                  for rows, width in shapes[-2:]}
        t = alternate({**ours, **theirs, **floors}, self.reps(5))
        best_ours = min(ours, key=lambda k: median(t[k]))
        best_theirs = min(theirs, key=lambda k: median(t[k]))
        pool.shutdown()
        first = next(iter(ours))
        self.row("U5", f"`sfilter.dask` on {samples:,} × 64 (Fortran order), order 8, stored into "
                 f"one array, chunks {best_ours} (best of {', '.join(ours)}; {first} took "
                 f"{median(t[first]):.3g} s); scipy in a pool of {cores} threads over slices "
                 f"of {best_theirs.split()[1]} channels (best of 1, 2, 4, 8)",
                 t[best_ours], t[best_theirs], 3, unit="s",
                 floor=(min((t[k] for k in floors), key=median),
                        "the chunks copied through dask and stored, nothing computed"))

    def cluster_row(self):
        """One long channel in time chunks through sfilter.dask.sosfilt on a
        local distributed cluster, against scipy.signal.sosfilt on the whole
        array: what a dask user pays for a recording in a cluster's memory.
        Timed as a user times it: the graph made (the coefficients' probe
        included, cached after the first round as in any session) and the
        result computed into the cluster's memory, the cluster started and
        the input chunks in its memory beforehand; beside it the same with
        the result gathered into one NumPy array, which adds a copy of the
        whole signal through the client."""
        import dask.array as da
        import sfilter.dask as sd

        f32 = np.float32
        samples, chunk = self.size((2**26, 2**20), (2**20, 2**16))
        x = np.random.default_rng(9).standard_normal(samples).astype(f32)
        sos = butter(8, 0.05, output="sos").astype(f32)
        what = (f"`sfilter.dask.sosfilt(sos, x)`, 1 channel × {samples:,} float32 in "
                f"{chunk:,}-sample chunks, the 4 sections of `butter(8, 0.05, output='sos')`")
        try:
            from distributed import Client, LocalCluster, futures_of, wait
        except ImportError:
            arr = da.from_array(x, chunks=chunk)
            t = alternate({"ours": lambda: sd.sosfilt(sos, arr, axis=0).compute(scheduler="threads"),
                           "scipy": lambda: scipy_sosfilt(sos, x)}, self.reps(5))
            self.row("U12", f"{what}, graph made and computed into one array on dask's threaded "
                     "scheduler (no dask.distributed); baseline `scipy.signal.sosfilt` on the whole "
                     "array", t["ours"], t["scipy"], None, unit="s", scipy=True)
            return
        # Workers as threads of this process: the array and the chunks'
        # outputs stay in its memory, as they would in one worker's.
        with tempfile.TemporaryDirectory() as spill, \
                LocalCluster(n_workers=1, threads_per_worker=self.cores(), processes=False,
                             dashboard_address=None, local_directory=spill) as cluster, \
                Client(cluster) as client:
            arr = da.from_array(x, chunks=chunk).persist()
            wait(arr)
            resident = client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))

            def forget(y):
                # Each round's graph has the same keys: the last round's
                # results are let go before the next, or it would find them.
                if y is not None and not isinstance(y, np.ndarray):
                    client.cancel(futures_of(y))
                while client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) > resident:
                    time.sleep(0.001)

            def persisted():
                y = sd.sosfilt(sos, arr, axis=0).persist()
                wait(y)
                return y

            def gathered():
                return sd.sosfilt(sos, arr, axis=0).compute()

            runs = {"ours": persisted, "gathered": gathered, "scipy": lambda: scipy_sosfilt(sos, x)}
            times = {name: [] for name in runs}
            for _ in range(self.reps(5)):
                for name, f in runs.items():
                    start = time.perf_counter()
                    y = f()
                    times[name].append(time.perf_counter() - start)
                    forget(y)
                    del y
        threads = f"{self.cores()} threads"
        self.row("U12", f"{what}, the input in a local distributed cluster's memory (one worker of "
                 f"{threads}), the graph made and the result computed into the cluster's memory "
                 f"(`persist`); baseline `scipy.signal.sosfilt` on the whole array",
                 times["ours"], times["scipy"], 8, unit="s", scipy=True)
        self.row("U12", f"{what}, the same with the result gathered into one NumPy array "
                 f"(`compute`); baseline `scipy.signal.sosfilt` on the whole array",
                 times["gathered"], times["scipy"], None, unit="s", scipy=True)

    def overhead_row(self):
        sf = self.sfilter
        program = os.path.join(self.build_dir, "bin", "sfilter_call_overhead")
        if not os.path.exists(program):
            self.skip("U6", "the Python calls against the plug-in call alone",
                      f"{program} is built only with BUILD_BENCHMARKS")
            return
        calls = self.size(20000, 200)
        # Each side in a process of its own, this one's Python objects (which
        # its collector would walk) as far away as the C++ loop's.
        loop = ("import sys, time\n"
                f"sys.path.insert(0, {os.path.join(self.build_dir, 'python')!r})\n"
                "import numpy as np\nimport sfilter as sf\n"
                "b = np.full(3, 0.25, np.float32)\n"
                "a = np.array([1.0, -0.5, 0.125], np.float32)\n"
                "x = np.ones((64, 1), np.float32)\n"
                "xh, yh = np.zeros((3, 1), np.float32), np.zeros((2, 1), np.float32)\n"
                "sf.call(b, a, x, xh, yh, 0, 0)\n"
                "start = time.perf_counter()\n"
                f"for _ in range({calls}):\n"
                "    sf.call(b, a, x, xh, yh, 0, 0)\n"
                f"print((time.perf_counter() - start) / {calls})\n")
        # The streaming calls users make on short blocks, the README's biquad,
        # timed the same way as the call above.
        streams = {
            "process": "f = sf.Filter(b, a)\nrun = lambda: f.process(v)\n",
            "lfilter": "run = lambda: sf.lfilter(b, a, v)\n",
        }
        stream_loops = {
            name: ("import sys, time\n"
                   f"sys.path.insert(0, {os.path.join(self.build_dir, 'python')!r})\n"
                   "import numpy as np\nimport sfilter as sf\n"
                   f"b, a = np.array({B3!r}, np.float32), np.array({A3!r}, np.float32)\n"
                   "v = np.ones(64, np.float32)\n" + setup + "run()\n"
                   "start = time.perf_counter()\n"
                   f"for _ in range({calls}):\n"
                   "    run()\n"
                   f"print((time.perf_counter() - start) / {calls})\n")
            for name, setup in streams.items()}
        native, python = [], []
        streamed = {name: [] for name in streams}
        for _ in range(self.reps(5)):
            out = subprocess.run([program, str(sf.plugin_path()), "64", "1", str(calls)],
                                 check=True, capture_output=True, text=True).stdout
            native.append(float(out) * 1e-9)
            out = subprocess.run([sys.executable, "-c", loop], check=True, capture_output=True,
                                 text=True).stdout
            python.append(float(out))
            for name, stream_loop in stream_loops.items():
                out = subprocess.run([sys.executable, "-c", stream_loop], check=True,
                                     capture_output=True, text=True).stdout
                streamed[name].append(float(out))
        # Here the baseline is ours too: the goal is a ratio of at most 2.
        self.row("U6", "`sfilter.call` on 64 × 1 samples against the plug-in call alone (C++ "
                 "loop), each in a process of its own", python, native, 0.5, unit="µs")
        self.row("U6", "`Filter(b, a).process` on 64-sample 1-d blocks, biquad, against the "
                 "plug-in call alone, each in a process of its own", streamed["process"], native,
                 0.5, unit="µs")
        self.row("U6", "`sfilter.lfilter(b, a, x)` on 64 samples, biquad, against the plug-in "
                 "call alone, each in a process of its own", streamed["lfilter"], native, 0.5,
                 unit="µs")

    def small_call_rows(self):
        """64-sample 1-d calls that carry a state in and out, against SciPy's
        lfilter (sosfilt) with zi on the same data, alternating in this
        process: each timing is a loop of many calls, the median of the
        repetitions."""
        sf = self.sfilter
        f32 = np.float32
        x = np.random.default_rng(5).standard_normal(64).astype(f32)
        calls = self.size(2000, 50)

        def loop(f):
            def run():
                for _ in range(calls):
                    f()
            return run

        for label, b, a in [("biquad", B3, A3), ("order 8", B9, A9)]:
            b, a = np.array(b, f32), np.array(a, f32)
            zi = np.zeros(max(b.size, a.size) - 1, f32)
            xh, yh = np.zeros(b.size, f32), np.zeros(a.size - 1, f32)
            state = sf.lfilter(b, a, x, return_state=True)[1]
            f = sf.Filter(b, a)
            t = alternate({"call": loop(lambda: sf.call(b, a, x, xh, yh, 0, 0)),
                           "lfilter": loop(lambda: sf.lfilter(b, a, x, state=state,
                                                              return_state=True)),
                           "process": loop(lambda: f.process(x)),
                           "scipy": loop(lambda: scipy_lfilter(b, a, x, zi=zi))},
                          self.reps(15))
            per = {k: [v / calls for v in times] for k, times in t.items()}
            for name, what in [("call", "`sfilter.call(b, a, x, xh, yh, p, q)`"),
                               ("lfilter", "`sfilter.lfilter(b, a, x, state=s, return_state=True)`"),
                               ("process", "`Filter(b, a).process(x)`")]:
                self.row("U6", f"{what} on 64 samples, {label}, against `scipy.signal.lfilter(b, a, "
                         f"x, zi=zi)`, alternating in one process", per[name], per["scipy"], 1,
                         unit="µs", scipy=True)
        sos = butter(4, 0.05, output="sos").astype(f32)
        zi = np.zeros((len(sos), 2), f32)
        state = sf.sosfilt(sos, x, return_state=True)[1]
        f = sf.Filter(sos=sos)
        t = alternate({"sosfilt": loop(lambda: sf.sosfilt(sos, x, state=state, return_state=True)),
                       "process": loop(lambda: f.process(x)),
                       "scipy": loop(lambda: scipy_sosfilt(sos, x, zi=zi))}, self.reps(15))
        per = {k: [v / calls for v in times] for k, times in t.items()}
        for name, what in [("sosfilt", "`sfilter.sosfilt(sos, x, state=s, return_state=True)`"),
                           ("process", "`Filter(sos=sos).process(x)`")]:
            self.row("U6", f"{what} on 64 samples, 2 sections (`butter(4, 0.05, output='sos')`), "
                     f"against `scipy.signal.sosfilt(sos, x, zi=zi)`, alternating in one process",
                     per[name], per["scipy"], 1, unit="µs", scipy=True)

    def zero_phase_rows(self):
        """sfilter.sosfiltfilt against scipy.signal.sosfiltfilt on the same
        float32 data, an order-8 Butterworth low-pass as 4 sections,
        alternating in this process; for 64 channels, where sfilter splits
        the channels over threads, SciPy also in a pool of as many threads
        over the same channel groups."""
        from scipy.signal import sosfiltfilt as scipy_sosfiltfilt
        sf = self.sfilter
        f32 = np.float32
        sos = butter(8, 0.05, output="sos").astype(f32)
        rng = np.random.default_rng(6)
        length = self.size(2**20, 2**14)
        many = rng.standard_normal((64, length)).astype(f32)
        mono = rng.standard_normal(length).astype(f32)
        reps = self.reps(5)
        # The groups sosfilt splits the padded signal's channels into, its
        # first section's (each section is split alike).
        samples = length + 2 * 3 * (2 * len(sos) + 1)
        groups = self.groups(sos[0, :3], sos[0, 3:], 64, samples, None)
        t = alternate({"ours": lambda: sf.sosfiltfilt(sos, many),
                       "scipy": lambda: scipy_sosfiltfilt(sos, many),
                       "pool": lambda: self.pool.run(lambda part: scipy_sosfiltfilt(sos, part),
                                                     many, groups)}, reps)
        self.row("U7", f"`sosfiltfilt(sos, x)`, x 64 × {length:,} float32 (C order, along the last "
                 "axis), `butter(8, 0.05, output='sos')`; baseline `scipy.signal.sosfiltfilt` "
                 "on one thread", t["ours"], t["scipy"], None, scipy=True)
        self.row("U7", f"the same; baseline `scipy.signal.sosfiltfilt` in a pool of "
                 f"{len(groups)} threads over sfilter's {len(groups)} channel groups",
                 t["ours"], t["pool"], None, scipy=True)
        t = alternate({"ours": lambda: sf.sosfiltfilt(sos, mono),
                       "scipy": lambda: scipy_sosfiltfilt(sos, mono)}, self.reps(9))
        self.row("U7", f"`sosfiltfilt(sos, x)`, mono {length:,} float32, the same sections; "
                 "baseline `scipy.signal.sosfiltfilt`", t["ours"], t["scipy"], None, scipy=True)

    # --- The kernel profiles -------------------------------------------------------

    def profile_names(self):
        program = os.path.join(self.build_dir, "bin", "sfilter_profile_bench")
        if not os.path.exists(program):
            return program, None
        listed = subprocess.run([program, "--benchmark_list_tests"], check=True,
                                capture_output=True, text=True).stdout.split()
        # A row per profile, on the target it dispatches to (the names with a
        # target after a slash are the same profile on each target).
        return program, [n for n in listed if "/" not in n]

    def profile_rows(self):
        """Each kernel profile against the default filter on the same
        workload (64 channels × 65,536 samples × 4 biquad stages), both in
        each run of sfilter_profile_bench, run after run: the median of the
        runs' ratios."""
        program, names = self.profile_names()
        what = "64 ch × 65,536 samples × 4 biquad stages, its time × the default filter's"
        if names is None:
            self.skip("U13", f"the kernel profiles, {what}", f"{program} is not built")
            return
        pattern = "^(" + "|".join(["default/RRR", *names]) + ")$"
        argv = [program, "--benchmark_format=json", f"--benchmark_filter={pattern}"]
        if self.quick:
            argv.append("--benchmark_min_time=0.01")
        times = {n: [] for n in names}
        default = []
        for _ in range(self.reps(5)):
            report = json.loads(subprocess.run(argv, check=True, capture_output=True,
                                               text=True).stdout)
            ns = {e["name"].split("/min_time")[0]: e["ns_per_sample"] for e in report["benchmarks"]}
            default.append(ns["default/RRR"] * 1e-9)
            for n in names:
                times[n].append(ns[n] * 1e-9)
        for n in names:
            # The baseline is ours, the default filter: the ratio is the
            # default's time over the profile's, as in every row.
            self.row("U13", f"profile `{n}`, {what} (per sample and channel)", times[n], default,
                     None, unit="ns", multiple=True)
        self.profile_option_rows(names)

    def profile_option_rows(self, names):
        """The profiles where users reach them: sfilter.sosfilt(profile=)
        and `sfilter filter --profile`, each against the default filter the
        same way; skipped where this build has neither."""
        sf = self.sfilter
        f32 = np.float32
        sos = butter(8, 0.05, output="sos").astype(f32)
        samples = self.size(65536, 4096)
        x = np.random.default_rng(10).standard_normal((64, samples)).astype(f32)
        if "profile" not in inspect.signature(sf.sosfilt).parameters:
            self.skip("U13", "`sfilter.sosfilt(sos, x, profile=NAME)`", "this build's sosfilt "
                      "takes no `profile=`")
        else:
            for n in names:
                try:
                    sf.sosfilt(sos, x[:, :64], profile=n)
                except (ValueError, TypeError) as e:
                    self.skip("U13", f"`sfilter.sosfilt(sos, x, profile={n!r})`", str(e))
                    continue
                t = alternate({"ours": lambda: sf.sosfilt(sos, x, profile=n),
                               "default": lambda: sf.sosfilt(sos, x)}, self.reps(7))
                self.row("U13", f"`sfilter.sosfilt(sos, x, profile={n!r})`, x 64 × {samples:,}, "
                         f"4 sections; baseline the same without a profile", t["ours"],
                         t["default"], None)
        program = os.path.join(self.build_dir, "bin", "sfilter")
        helped = subprocess.run([program, "filter", "--help"], capture_output=True,
                                text=True).stdout
        if "--profile" not in helped:
            self.skip("U13", "`sfilter filter --profile NAME`", "this build's `sfilter filter` "
                      "has no `--profile`")
            return
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as tmp:
            path, out = os.path.join(tmp, "in.npy"), os.path.join(tmp, "out.npy")
            write_npy(path, 64, self.size(2**20, 2**14), 11)
            base = [program, "filter", "--quiet", "--force", "--sos", sos_text(sos)]
            for n in names:
                ours = [*base, "--profile", n, path, out]
                if subprocess.run(ours, capture_output=True).returncode != 0:
                    self.skip("U13", f"`sfilter filter --profile {n}`", "refused by this build")
                    continue
                t = {"ours": [], "default": []}
                for _ in range(self.reps(5)):
                    t["ours"].append(run_cpu(ours)[0])
                    t["default"].append(run_cpu([*base, path, out])[0])
                self.row("U13", f"`sfilter filter --profile {n}`, 64 ch NPY, 4 sections, whole "
                         f"process; baseline the same without a profile", t["ours"],
                         t["default"], None, unit="s")

    # --- The program ---------------------------------------------------------------

    def program_rows(self):
        program = os.path.join(self.build_dir, "bin", "sfilter")
        baseline = [sys.executable, os.path.join(HERE, "scipy_stream.py")]
        b, a = ",".join(map(repr, B9)), ",".join(map(repr, A9))
        reps = self.reps(5)
        cores = self.cores()
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as tmp:
            cases = []
            for frames in self.size((4 * 2**20, 2**20), (2**16, 2**14)):
                path = os.path.join(tmp, f"in{frames}.npy")
                write_npy(path, 64, frames, 3)
                cases.append((f"64 ch × {frames:,} frames, NPY", path, ".npy",
                              20 if frames == 4 * 2**20 else None, 64))
            wav = os.path.join(tmp, "in.wav")
            frames = self.size(30 * 2**20, 2**16)
            write_wav(wav, 8, frames, 4)
            cases.append((f"8 ch × {frames:,} frames, float WAV", wav, ".wav",
                          None if self.quick else 10, 8))
            for label, path, ext, goal, channels in cases:
                out = os.path.join(tmp, "out" + ext)
                threads = min(cores, channels)
                ours = [program, "filter", "--quiet", "--force", "--b", b, "--a", a, path, out]
                theirs = baseline + [b, a, path, out]
                times = {"ours": [], "theirs": [], "pool": [], "copy": []}
                peaks = {"ours": [], "theirs": [], "pool": []}
                short = goal is None and not self.quick
                for _ in range(2 if short else reps):
                    for name, argv, env in [("ours", ours, None), ("theirs", theirs, scipy_env()),
                                            ("pool", theirs + ["--threads", str(threads)],
                                             scipy_env())]:
                        if os.path.exists(out):
                            os.remove(out)
                        seconds, peak = run_process(argv, env)
                        times[name].append(seconds)
                        peaks[name].append(peak)
                        # The baseline leaves its output to the system to write
                        # back: written out before the next run, not during it.
                        fsync_file(out)
                    os.remove(out)
                    times["copy"].append(copy_synced(path, out))
                self.row("U4", f"`sfilter filter`, {label}, whole process, order 8; baseline: "
                         f"NumPy memmap + `lfilter` per 65,536-frame block with zi",
                         times["ours"], times["theirs"], goal, unit="s",
                         rss=(max(peaks["ours"]), max(peaks["theirs"])),
                         floor=(times["copy"], "the input copied to a new file and fsynced, as "
                                "the program must leave its output"))
                self.row("U4", f"the same; baseline the same blocks filtered in a pool of "
                         f"{threads} threads over an even split of the channels", times["ours"],
                         times["pool"], None, unit="s",
                         rss=(max(peaks["ours"]), max(peaks["pool"])))

    def long_recording_row(self):
        """The program on a mono recording of ten minutes at 48 kHz through
        the 4-section cascade, against copying its bytes: what the filter
        adds to reading and writing the file."""
        program = os.path.join(self.build_dir, "bin", "sfilter")
        sos = butter(8, 0.05, output="sos").astype(np.float32)
        frames = self.size(10 * 60 * 48000, 2 * 48000)
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as tmp:
            path, out = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
            write_wav(path, 1, frames, 12)
            ours = [program, "filter", "--quiet", "--force", "--sos", sos_text(sos), path, out]
            times = {"ours": [], "cp": [], "loop": []}
            for _ in range(self.reps(5)):
                for name in times:
                    if os.path.exists(out):
                        os.remove(out)
                    if name == "ours":
                        times[name].append(run_cpu(ours)[0])
                    elif name == "cp":
                        # cp leaves its output to the write-back, as the
                        # baseline of U4 does: written out after, untimed.
                        times[name].append(run_cpu(["cp", path, out])[0])
                        fsync_file(out)
                    else:
                        times[name].append(copy_synced(path, out))
        what = (f"`sfilter filter --sos …`, mono {frames:,}-frame 48 kHz float WAV "
                f"({frames / 48000 / 60:.3g} minutes), `butter(8, 0.05, output='sos')`, wall time")
        self.row("U11", f"{what}; baseline `cp` of the same file (not synced)", times["ours"],
                 times["cp"], None, unit="s")
        self.row("U11", "the same; baseline a read + write loop of its bytes, fsynced and "
                 "renamed as the program leaves its output", times["ours"], times["loop"], None,
                 unit="s")

    def cpu_time_rows(self):
        """The CPU time (user + sys) `sfilter filter` spends at its default
        thread count against --threads 1, and under `taskset -c 0,1` where
        taskset exists: what the threads cost besides the time they save."""
        program = os.path.join(self.build_dir, "bin", "sfilter")
        b, a = ",".join(map(repr, B9)), ",".join(map(repr, A9))
        taskset = shutil.which("taskset")
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as tmp:
            npy, wav = os.path.join(tmp, "in.npy"), os.path.join(tmp, "in.wav")
            npy_frames, wav_frames = self.size((2**20, 2**23), (2**14, 2**15))
            write_npy(npy, 64, npy_frames, 13)
            write_wav(wav, 8, wav_frames, 14)
            for label, path, ext in [(f"64 ch × {npy_frames:,} NPY", npy, ".npy"),
                                     (f"8 ch × {wav_frames:,} float WAV", wav, ".wav")]:
                out = os.path.join(tmp, "out" + ext)
                job = [program, "filter", "--quiet", "--force", "--b", b, "--a", a, path, out]
                runs = {"default": job, "one": [*job[:4], "--threads", "1", *job[4:]]}
                if taskset:
                    runs["pinned"] = [taskset, "-c", "0,1", *job]
                wall = {k: [] for k in runs}
                cpu = {k: [] for k in runs}
                for _ in range(self.reps(5)):
                    for name, argv in runs.items():
                        seconds, used = run_cpu(argv)
                        wall[name].append(seconds)
                        cpu[name].append(used)
                what = (f"`sfilter filter`, {label}, order 8: CPU time (user + sys) at the "
                        f"default threads (wall {median(wall['default']):.3g} s) × that at "
                        f"`--threads 1` (wall {median(wall['one']):.3g} s)")
                self.row("U14", what, cpu["default"], cpu["one"], None, unit="s", multiple=True)
                if taskset:
                    self.row("U14", f"the same under `taskset -c 0,1`, default threads (wall "
                             f"{median(wall['pinned']):.3g} s) × that at `--threads 1` unpinned",
                             cpu["pinned"], cpu["one"], None, unit="s", multiple=True)
        if not taskset:
            self.skip("U14", "`sfilter filter` under `taskset -c 0,1`", "no taskset here")

    def measure(self, w4_b, w4_a, w4_x):
        print("user paths ...", file=sys.stderr)
        try:
            # In the order of the rows' names.
            self.lfilter_rows(w4_b, w4_a, w4_x)
            self.program_rows()
            self.dask_row()
            self.overhead_row()
            self.small_call_rows()
            self.zero_phase_rows()
            self.long_channel_rows()
            self.many_sections_row()
            self.pipelined_sections_rows()
            self.long_recording_row()
            self.cluster_row()
            self.profile_rows()
            self.cpu_time_rows()
        finally:
            self.pool.close()
        return self.rows


BEGIN, END = "<!-- user paths -->", "<!-- /user paths -->"


def section(rows, quick=False):
    """The lines of BENCHMARKS.md's user-path section, between its markers."""
    lines = [BEGIN, "## User paths", "",
             "What users run, each row timed in one run beside its baseline, alternating, the "
             "median of its repetitions (the kernel rows above are the fastest repetition of the "
             "kernels alone). Ratios are the baseline's time over sfilter's, the median of the "
             "rounds' ratios; for U6 against the plug-in call alone, sfilter's Python call over "
             "that call; for U13's kernel rows (its time × the default filter's) and U14, the row's time as a multiple of its baseline's. Where sfilter runs on several threads, SciPy runs in a pool of as many "
             "threads too (made once, outside the timing, each thread a group of channels of a "
             "C-order array along its last axis), beside SciPy on one thread.", ""]
    if quick:
        lines += ["**Quick run: small sizes, two rounds; these figures say nothing about speed.**",
                  ""]
    lines += ["| | what | sfilter | baseline | ratio | goal | met | peak RSS, sfilter / baseline | "
              "floor: what no version of the path can beat, timed beside it |",
              "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        if r.get("skipped"):
            lines.append(f"| {r['name']} | {r['what']} | — | — | | | | | not measured: "
                         f"{r['skipped']} |")
            continue
        scale = {"ms": 1e3, "s": 1, "µs": 1e6, "ns": 1e9}[r["unit"]]
        ours, theirs = r["ours"] * scale, r["theirs"] * scale
        if r["name"] == "U6" and not r.get("scipy"):
            ratio = r["inverse"] or ours / theirs
            goal, met = "≤ 2×", ratio <= 2
        elif r.get("multiple"):
            ratio, goal, met = r["inverse"] or ours / theirs, "", None
        else:
            ratio = r["ratio"] or theirs / ours
            goal = f"≥ {r['goal']:g}×" if r["goal"] else ""
            met = ratio >= r["goal"] if r["goal"] else None
        rss = (f"{r['rss'][0] / 2**20:.0f} / {r['rss'][1] / 2**20:.0f} MiB" if r["rss"] else "")
        floor = ""
        if r.get("floor"):
            seconds = r["floor"]["seconds"] * scale
            floor = (f"{seconds:.4g} {r['unit']}, {r['floor']['what']}: at most "
                     f"{theirs / seconds:.2f}× the baseline")
        lines.append(f"| {r['name']} | {r['what']} | {ours:.4g} {r['unit']} | {theirs:.4g} "
                     f"{r['unit']} | {ratio:.2f}× | {goal} | "
                     f"{'' if met is None else ('yes' if met else 'no')} | {rss} | {floor} |")
    lines.append(END)
    return lines


def splice(text, lines, anchor="## Targets"):
    """`text` (BENCHMARKS.md's) with the section `lines` (its first and last
    lines its markers) in place of the one between the same markers there,
    or added before `anchor` if there is none."""
    begin, end, new = lines[0], lines[-1], "\n".join(lines)
    if begin in text and end in text:
        before, rest = text.split(begin, 1)
        return before + new + rest.split(end, 1)[1]
    before, marker, after = text.partition(anchor)
    return before + new + "\n\n" + marker + after


# The rows that time one thing each, by name, for a run of just them.
SINGLE_ROWS = {"U11": "long_recording_row", "U14": "cpu_time_rows",
               "U15": "pipelined_sections_rows"}

if __name__ == "__main__":
    import argparse
    parser = argparse.ArgumentParser(
        description="Runs some of the user paths alone and prints their rows (nothing is "
        "written to BENCHMARKS.md; bench/compare runs them all and writes it).")
    parser.add_argument("rows", nargs="+", choices=sorted(SINGLE_ROWS),
                        help="the rows to run, each timed beside its baseline")
    parser.add_argument("--build-dir", default=os.path.join(HERE, "..", "build-bench"),
                        help="the build whose program and package are timed (default: "
                        "build-bench)")
    parser.add_argument("--repetitions", type=int, default=5,
                        help="rounds of each row, alternating with its baseline (default 5)")
    parser.add_argument("--quick", action="store_true", help="small sizes, two rounds")
    args = parser.parse_args()
    paths = UserPaths(os.path.abspath(args.build_dir), args.repetitions, quick=args.quick)
    try:
        for name in args.rows:
            getattr(paths, SINGLE_ROWS[name])()
    finally:
        paths.pool.close()
    print("\n".join(section(paths.rows, quick=args.quick)))
