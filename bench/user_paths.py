"""The user paths of bench/compare: what users run (sfilter.lfilter, the
`sfilter filter` program, sfilter.dask) against what they would run
instead, each pair timed in one run, alternating, the median of several
repetitions. Used by bench/compare; needs the bench build's Python package
and program.
"""
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.signal import lfilter as scipy_lfilter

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
        subprocess.run(["/usr/bin/time", "-o", peak.name, "-f", "%M", *argv], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        return seconds, int(peak.read().split()[-1]) * 1024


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


class UserPaths:
    def __init__(self, build_dir, repetitions):
        self.build_dir = build_dir
        self.repetitions = repetitions
        sys.path.insert(0, os.path.join(build_dir, "python"))
        import sfilter  # noqa: E402  (the bench build's package)
        self.sfilter = sfilter
        self.rows = []

    def row(self, name, what, ours, theirs, goal, unit="ms", rss=None, floor=None, scipy=False):
        """`floor`: (times, what) of what no version of sfilter's path can
        beat, timed beside the row: the best ratio the path could reach."""
        if floor is not None:
            floor = dict(seconds=median(floor[0]), what=floor[1])
        self.rows.append(dict(name=name, what=what, ours=median(ours), theirs=median(theirs),
                              goal=goal, unit=unit, rss=rss, repetitions=len(ours), floor=floor,
                              scipy=scipy))
        r = self.rows[-1]
        print(f"{name} {what}: {r['ours']:.4g} against {r['theirs']:.4g} "
              f"({r['theirs'] / r['ours']:.2f}x)", file=sys.stderr)

    # --- In-process rows ---------------------------------------------------------

    def widest_group(self, b, a, x, workers):
        """Channels in the widest group lfilter(b, a, x, workers=workers)
        splits x (channels x samples) into."""
        from sfilter._workers import channel_groups, worker_count
        channels, samples = x.shape
        b, a = np.asarray(b, np.float32), np.asarray(a, np.float32)
        input_history = np.zeros((b.size, channels), x.dtype)
        output_history = np.zeros((a.size - 1, channels), x.dtype)
        groups = channel_groups(x.T, b, a, input_history, output_history,
                                worker_count(workers, channels, channels * samples),
                                chosen=workers is None)
        return max(end - first for first, end in groups)

    def lfilter_rows(self, w4_b, w4_a, w4_x):
        sf = self.sfilter
        f32 = np.float32
        rng = np.random.default_rng(1)
        b9, a9, b3, a3 = (np.array(v, f32) for v in (B9, A9, B3, A3))
        x = rng.standard_normal((64, 65536)).astype(f32)
        reps = max(self.repetitions, 9)
        # Floors: a split call's threads each filter a group of channels, so
        # it cannot beat its widest group filtered alone on one thread.
        widest = self.widest_group(b9, a9, x, -1)
        t = alternate({"one": lambda: sf.lfilter(b9, a9, x, workers=1),
                       "all": lambda: sf.lfilter(b9, a9, x, workers=-1),
                       "group": lambda: sf.lfilter(b9, a9, x[:widest], workers=1),
                       "scipy": lambda: scipy_lfilter(b9, a9, x)}, reps)
        self.row("U1", "`lfilter(b9, a9, x)`, x 64 × 65,536 C-order, one worker", t["one"],
                 t["scipy"], 4)
        self.row("U1", "the same, every core (`workers=-1`)", t["all"], t["scipy"], 12,
                 floor=(t["group"], f"its widest group ({widest} channels) alone"))
        stereo = rng.standard_normal((2, 2**20)).astype(f32)
        for label, b, a, goal in [("order 8", b9, a9, 1.5), ("biquad", b3, a3, 3)]:
            t = alternate({"ours": lambda: sf.lfilter(b, a, stereo),
                           "channel": lambda: sf.lfilter(b, a, stereo[0]),
                           "scipy": lambda: scipy_lfilter(b, a, stereo)}, reps)
            self.row("U2", f"stereo 2 × 2^20, {label}", t["ours"], t["scipy"], goal,
                     floor=(t["channel"], "one channel alone"))
        widest = self.widest_group(w4_b, w4_a, w4_x, None)
        t = alternate({"ours": lambda: sf.lfilter(w4_b, w4_a, w4_x),
                       "group": lambda: sf.lfilter(w4_b, w4_a, w4_x[:widest], workers=1),
                       "scipy": lambda: scipy_lfilter(w4_b, w4_a, w4_x)}, reps)
        self.row("U3", "W4 (complex, 16 × 65,536, nb = na = 5)", t["ours"], t["scipy"], 5,
                 floor=(t["group"], f"its widest group ({widest} channels) alone"))

    def dask_row(self):
        import dask.array as da
        import sfilter.dask as sd

        f32 = np.float32
        b, a = np.array(B9, f32), np.array(A9, f32)
        # Samples x channels, each channel's samples together (Fortran order),
        # for both: a chunk of channels is then one stretch of memory.
        x = np.asfortranarray(np.random.default_rng(2).standard_normal((2**22, 64)).astype(f32))
        def filtered(arr):
            return sd.lfilter(b, a, arr, axis=0)
        cores = os.cpu_count()
        pool = ThreadPoolExecutor(cores)

        def scipy_slices(width):
            def run():
                out = np.empty_like(x)

                def one(first):
                    out[:, first:first + width] = scipy_lfilter(b, a, x[:, first:first + width],
                                                                axis=0)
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

        ours = {f"{rows}×{width}": sfilter_chunks(rows, width)
                for rows, width in [(2**19, 4), (2**19, 8), (2**20, 8), (2**22, 8), (2**20, 16)]}
        theirs = {f"scipy {width}": scipy_slices(width) for width in (1, 2, 4, 8)}
        floors = {f"copy {rows}×{width}": sfilter_chunks(rows, width, copied)
                  for rows, width in [(2**22, 8), (2**20, 8)]}
        t = alternate({**ours, **theirs, **floors}, max(self.repetitions, 5))
        best_ours = min(ours, key=lambda k: median(t[k]))
        best_theirs = min(theirs, key=lambda k: median(t[k]))
        pool.shutdown()
        self.row("U5", f"`sfilter.dask` on 2^22 × 64 (Fortran order), order 8, stored into one "
                 f"array, chunks {best_ours} (best of {', '.join(ours)}; 2^19 × 4 took "
                 f"{median(t['524288×4']):.3g} s); scipy in a pool of {cores} threads over slices "
                 f"of {best_theirs.split()[1]} channels (best of 1, 2, 4, 8)",
                 t[best_ours], t[best_theirs], 3, unit="s",
                 floor=(min((t[k] for k in floors), key=median),
                        "the chunks copied through dask and stored, nothing computed"))

    def overhead_row(self):
        sf = self.sfilter
        program = os.path.join(self.build_dir, "bin", "sfilter_call_overhead")
        calls = 20000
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
        for _ in range(max(self.repetitions, 5)):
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
        lfilter with zi on the same data, alternating in this process: each
        timing is a loop of many calls, the median of the repetitions."""
        sf = self.sfilter
        f32 = np.float32
        x = np.random.default_rng(5).standard_normal(64).astype(f32)
        calls = 2000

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
                          max(self.repetitions, 15))
            per = {k: [v / calls for v in times] for k, times in t.items()}
            for name, what in [("call", "`sfilter.call(b, a, x, xh, yh, p, q)`"),
                               ("lfilter", "`sfilter.lfilter(b, a, x, state=s, return_state=True)`"),
                               ("process", "`Filter(b, a).process(x)`")]:
                self.row("U6", f"{what} on 64 samples, {label}, against `scipy.signal.lfilter(b, a, "
                         f"x, zi=zi)`, alternating in one process", per[name], per["scipy"], 1,
                         unit="µs", scipy=True)

    def zero_phase_rows(self):
        """sfilter.sosfiltfilt against scipy.signal.sosfiltfilt on the same
        float32 data, an order-8 Butterworth low-pass as 4 sections,
        alternating in this process; for 64 channels, where sfilter splits
        the channels over threads, SciPy also in a pool of as many threads
        over the same channel groups."""
        from scipy.signal import butter, sosfiltfilt as scipy_sosfiltfilt
        from sfilter._workers import channel_groups, worker_count
        sf = self.sfilter
        f32 = np.float32
        sos = butter(8, 0.05, output="sos").astype(f32)
        rng = np.random.default_rng(6)
        many = rng.standard_normal((64, 2**20)).astype(f32)
        mono = rng.standard_normal(2**20).astype(f32)
        reps = max(self.repetitions, 5)
        # The groups sosfilt splits the padded signal's channels into, its
        # first section's (each section is split alike).
        b, a = sos[0, :3], sos[0, 3:]
        samples = many.shape[1] + 2 * 3 * (2 * len(sos) + 1)
        columns = np.empty((samples, many.shape[0]), f32, order="F")
        groups = channel_groups(columns, b, a, np.zeros((3, 64), f32), np.zeros((2, 64), f32),
                                worker_count(None, 64, 64 * samples), chosen=True)
        pool = ThreadPoolExecutor(len(groups))

        def scipy_pool():
            out = np.empty_like(many)

            def one(group):
                first, end = group
                out[first:end] = scipy_sosfiltfilt(sos, many[first:end])
            list(pool.map(one, groups))
            return out

        t = alternate({"ours": lambda: sf.sosfiltfilt(sos, many),
                       "scipy": lambda: scipy_sosfiltfilt(sos, many),
                       "pool": scipy_pool}, reps)
        pool.shutdown()
        self.row("U7", "`sosfiltfilt(sos, x)`, x 64 × 2^20 float32 (C order, along the last "
                 "axis), `butter(8, 0.05, output='sos')`; baseline `scipy.signal.sosfiltfilt` "
                 "on one thread", t["ours"], t["scipy"], None, scipy=True)
        self.row("U7", f"the same; baseline `scipy.signal.sosfiltfilt` in a pool of "
                 f"{len(groups)} threads over sfilter's {len(groups)} channel groups",
                 t["ours"], t["pool"], None, scipy=True)
        t = alternate({"ours": lambda: sf.sosfiltfilt(sos, mono),
                       "scipy": lambda: scipy_sosfiltfilt(sos, mono)}, max(reps, 9))
        self.row("U7", "`sosfiltfilt(sos, x)`, mono 2^20 float32, the same sections; baseline "
                 "`scipy.signal.sosfiltfilt`", t["ours"], t["scipy"], None, scipy=True)

    # --- The program ---------------------------------------------------------------

    def program_rows(self):
        program = os.path.join(self.build_dir, "bin", "sfilter")
        baseline = [sys.executable, os.path.join(HERE, "scipy_stream.py")]
        b, a = ",".join(map(repr, B9)), ",".join(map(repr, A9))
        reps = max(self.repetitions, 5)
        with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR", "/tmp")) as tmp:
            cases = []
            for frames in (4 * 2**20, 2**20):
                path = os.path.join(tmp, f"in{frames}.npy")
                x = np.lib.format.open_memmap(path, "w+", np.float32, (frames, 64))
                rng = np.random.default_rng(3)
                for first in range(0, frames, 2**18):
                    x[first:first + 2**18] = rng.standard_normal((2**18, 64), np.float32)
                x.flush()
                del x
                cases.append((f"64 ch × {frames // 2**20} M frames, NPY", path, ".npy", 20))
            wav = os.path.join(tmp, "in.wav")
            sys.path.insert(0, HERE)
            from scipy_stream import wav_header
            frames = 30 * 2**20
            with open(wav, "wb") as f:
                f.write(wav_header(8, frames))
                rng = np.random.default_rng(4)
                for first in range(0, frames, 2**20):
                    f.write(rng.standard_normal((2**20, 8), np.float32).tobytes())
                # On the disk before any run: its write-back would slow the first ones.
                f.flush()
                os.fsync(f.fileno())
            cases.append(("8 ch × 30 M frames, float WAV", wav, ".wav", 10))
            for label, path, ext, goal in cases:
                out = os.path.join(tmp, "out" + ext)
                ours = [program, "filter", "--quiet", "--force", "--b", b, "--a", a, path, out]
                theirs = baseline + [b, a, path, out]
                times = {"ours": [], "theirs": [], "copy": []}
                peaks = {"ours": [], "theirs": []}
                short = "1 M" in label
                for _ in range(2 if short else reps):
                    for name, argv, env in [("ours", ours, None), ("theirs", theirs, scipy_env())]:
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
                if short:
                    self.rows[-1]["goal"] = None  # shown for its memory: RSS against length

    def measure(self, w4_b, w4_a, w4_x):
        print("user paths ...", file=sys.stderr)
        self.lfilter_rows(w4_b, w4_a, w4_x)
        self.overhead_row()
        self.small_call_rows()
        self.dask_row()
        self.zero_phase_rows()
        self.program_rows()
        return self.rows


BEGIN, END = "<!-- user paths -->", "<!-- /user paths -->"


def section(rows):
    """The lines of BENCHMARKS.md's user-path section, between its markers."""
    lines = [BEGIN, "## User paths", "",
             "What users run, each row timed in one run beside its baseline, alternating, the "
             "median of its repetitions (the kernel rows above are the fastest repetition of the "
             "kernels alone). Ratios are the baseline's time over sfilter's; for U6, sfilter's "
             "Python call over the plug-in call alone.", "",
             "| | what | sfilter | baseline | ratio | goal | met | peak RSS, sfilter / baseline | "
             "floor: what no version of the path can beat, timed beside it |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        scale = {"ms": 1e3, "s": 1, "µs": 1e6}[r["unit"]]
        ours, theirs = r["ours"] * scale, r["theirs"] * scale
        if r["name"] == "U6" and not r.get("scipy"):
            ratio, goal, met = ours / theirs, "≤ 2×", ours / theirs <= 2
        else:
            ratio = theirs / ours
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


def splice(text, rows):
    """BENCHMARKS.md's text with its user-path section replaced (or added
    before the targets)."""
    new = "\n".join(section(rows))
    if BEGIN in text and END in text:
        before, rest = text.split(BEGIN, 1)
        return before + new + rest.split(END, 1)[1]
    before, marker, after = text.partition("## Targets")
    return before + new + "\n\n" + marker + after
