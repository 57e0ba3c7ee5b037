"""load_signal and save_signal: every test-vector format written and read back
bit for bit, .mat files against SciPy's own reader and writer, the program and
the package on each other's files, and the refusals."""

import errno
import subprocess

import numpy as np
import pytest
import scipy.io

import sfilter
from sfilter import _host
from support import assert_same_bits as _same_float_bits


def assert_same_bits(actual, expected):
    """The same dtype, shape and words (floats by bit pattern, integers by value)."""
    actual, expected = np.asarray(actual), np.asarray(expected)
    if expected.dtype.kind in "fc":
        _same_float_bits(actual, expected)
        return
    assert (actual.dtype, actual.shape) == (expected.dtype, expected.shape)
    assert np.array_equal(actual, expected)

# Signed zeros, the smallest subnormal, the largest finite value, infinities,
# quiet and signalling NaNs with payloads, values no short decimal holds.
SPECIAL_BITS = np.array([0x00000000, 0x80000000, 0x00000001, 0x807fffff, 0x7f7fffff, 0xff800000,
                         0x7f800000, 0x7fc00000, 0xffc00000, 0x7fc00001, 0x7f800001, 0x3dcccccd,
                         0xbf8ccccd, 0x3ca3d70a], dtype=np.uint32)
SPECIALS = SPECIAL_BITS.view(np.float32)
INT16S = np.array([-32768, -1, 0, 1, 32767, 0x1234], dtype=np.int16)
INT32S = np.array([-2**31, -1, 0, 1, 2**31 - 1, 0x12345678], dtype=np.int32)

mat = pytest.mark.skipif(not _host.mat_files_built(), reason="built without .mat files")


def _signal(values, channels):
    count = len(values) - len(values) % channels
    return np.ascontiguousarray(values[:count].reshape(-1, channels))


def _complex(channels):
    z = np.empty(len(SPECIALS) // 2, np.complex64)
    z.real, z.imag = SPECIALS[0::2], SPECIALS[1::2]
    return _signal(z, channels)


CASES = [
    ("v.hex", _signal(SPECIALS, 1)),
    ("v.mem", _signal(SPECIALS, 2)),
    ("v.hex", _complex(1)),
    ("v.hex", _signal(INT16S, 3)),
    ("v.hex", _signal(INT32S, 2)),
    ("v_f32.txt", _signal(SPECIALS, 1)),
    ("v_q15.txt", _signal(INT16S, 1)),
    ("v_q31.txt", _signal(INT32S, 1)),
    ("v.h", _signal(SPECIALS, 2)),
    ("v.h", _signal(INT16S, 1)),
    ("v.h", _signal(INT32S, 3)),
    ("v.csv", _signal(SPECIALS, 7)),
    ("v.csv", _signal(INT16S, 2)),
    ("v.csv", _signal(INT32S, 1)),
    pytest.param("v.mat", _signal(SPECIALS, 2), marks=mat),
    pytest.param("v.mat", _complex(3), marks=mat),
    pytest.param("v.mat", _signal(INT16S, 3), marks=mat),
    pytest.param("v.mat", _signal(INT32S, 2), marks=mat),
]


@pytest.mark.parametrize("name, x", CASES, ids=lambda v: v if isinstance(v, str) else str(v.dtype))
def test_written_and_read_back_bit_for_bit(tmp_path, name, x):
    path = tmp_path / name
    sfilter.save_signal(path, x)
    dtype = x.dtype if x.dtype != np.complex64 else None
    with pytest.warns(UserWarning) if name.endswith(".csv") and x.dtype == np.float32 else _none():
        back = sfilter.load_signal(path, dtype=dtype)
    assert_same_bits(back, x)


class _none:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@mat
def test_mat_files_agree_with_scipy(tmp_path):
    x = np.array([[0.5, -1.0], [np.inf, -0.0], [1e-45, 3e38]], dtype=np.float32)
    sfilter.save_signal(tmp_path / "ours.mat", x)
    assert_same_bits(scipy.io.loadmat(tmp_path / "ours.mat")["ours"], x)
    z = np.empty(x.shape, np.complex64)
    z.real, z.imag = x, x[::-1]
    sfilter.save_signal(tmp_path / "z.mat", z, variable="z", channels_first=True)
    assert_same_bits(scipy.io.loadmat(tmp_path / "z.mat")["z"], z.T)

    scipy.io.savemat(tmp_path / "theirs.mat", {
        "single": x, "int16": INT16S.reshape(2, 3), "double": np.array([[0.1], [0.5]]),
        "row": np.arange(4, dtype=np.int32).reshape(1, 4)})
    assert_same_bits(sfilter.load_signal(tmp_path / "theirs.mat", variable="single"), x)
    assert_same_bits(sfilter.load_signal(tmp_path / "theirs.mat", variable="int16"), INT16S.reshape(2, 3))
    assert_same_bits(sfilter.load_signal(tmp_path / "theirs.mat", variable="int16", time_axis=1),
                     INT16S.reshape(2, 3).T)
    # A vector is one channel, whichever way it lies.
    assert_same_bits(sfilter.load_signal(tmp_path / "theirs.mat", variable="row"),
                     np.arange(4, dtype=np.int32).reshape(4, 1))
    with pytest.warns(UserWarning, match=r"1 value rounded to binary32 \(variable double, frame 0"):
        rounded = sfilter.load_signal(tmp_path / "theirs.mat", variable="double")
    assert_same_bits(rounded, np.array([[0.1], [0.5]], dtype=np.float32))
    with pytest.raises(ValueError, match=r"variable double, frame 0, channel 0: 0\.1000000000000000\d* became"):
        sfilter.load_signal(tmp_path / "theirs.mat", variable="double", strict=True)
    with pytest.raises(ValueError, match=r"theirs\.mat: holds 4 variables \(.*\); name one"):
        sfilter.load_signal(tmp_path / "theirs.mat")


def test_the_program_reads_and_writes_the_same_files(tmp_path, cli):
    x = np.array([[0.5, -2.0], [0.25, 1e-40], [-0.0, 3.0]], dtype=np.float32)
    sfilter.save_signal(tmp_path / "in.h", x)
    # b = 1 (an exact 1 * x) and a = 1: the output holds the input's values.
    subprocess.run([cli, "filter", "--quiet", "--b", "1", "in.h:in", "out.hex"], cwd=tmp_path, check=True)
    assert_same_bits(sfilter.load_signal(tmp_path / "out.hex"), x)
    assert (tmp_path / "out.hex").read_text().splitlines()[1] == "3f000000 c0000000"
    # And the program's .mat, read by the package, as SciPy reads it too.
    subprocess.run([cli, "filter", "--quiet", "--b", "1", "out.hex", "out.mat"], cwd=tmp_path, check=True)
    if _host.mat_files_built():
        assert_same_bits(sfilter.load_signal(tmp_path / "out.mat"), x)
        assert_same_bits(scipy.io.loadmat(tmp_path / "out.mat")["out"], x)


def test_the_framework_pattern_layout(tmp_path):
    sfilter.save_signal(tmp_path / "Coefs_f32.txt", np.array([0.02, -1, 0], dtype=np.float32))
    assert (tmp_path / "Coefs_f32.txt").read_text() == (
        "W\n3\n// 0.020000\n0x3ca3d70a\n// -1.000000\n0xbf800000\n// 0.000000\n0x0\n")


@pytest.mark.parametrize("name, text, message", [
    ("t.hex", "3f800000\n3f80000g\n", r"t\.hex: line 2: '3f80000g' is not a hex word"),
    ("t.txt", "W\n2\n0x0\n", r"t\.txt: holds 1 values; its count, on line 2, says 2"),
    ("t.h", "const float x[2] = {1, 2, 3};\n", r"t\.h: line 1: array x\[2\] holds 3 frames"),
    ("t.csv", "1,2\n3\n", r"t\.csv: line 2: holds 1 fields; expected 2"),
])
def test_malformed_files_are_refused_naming_the_line(tmp_path, name, text, message):
    (tmp_path / name).write_text(text)
    with pytest.raises(ValueError, match=message):
        sfilter.load_signal(tmp_path / name)


def test_refusals(tmp_path):
    with pytest.raises(FileNotFoundError):
        sfilter.load_signal(tmp_path / "missing.hex")
    with pytest.raises(TypeError, match="x is float64"):
        sfilter.save_signal(tmp_path / "x.hex", np.zeros(3))
    with pytest.raises(ValueError, match="complex, and CSV"):
        sfilter.save_signal(tmp_path / "x.csv", np.zeros(3, np.complex64))
    with pytest.raises(ValueError, match="2 channels, and a test pattern file holds one"):
        sfilter.save_signal(tmp_path / "x.txt", np.zeros((3, 2), np.float32))
    with pytest.raises(ValueError, match="cannot tell the format"):
        sfilter.save_signal(tmp_path / "x.dat", np.zeros(3, np.float32))
    sfilter.save_signal(tmp_path / "x.hex", np.zeros(3, np.float32))
    with pytest.raises(FileExistsError) as raised:
        sfilter.save_signal(tmp_path / "x.hex", np.ones(3, np.float32))
    assert raised.value.errno == errno.EEXIST
    sfilter.save_signal(tmp_path / "x.hex", np.ones(3, np.float32), overwrite=True)
    assert_same_bits(sfilter.load_signal(tmp_path / "x.hex"), np.ones((3, 1), np.float32))
    with pytest.raises(ValueError, match="says it holds int16 values, not the int32 asked for"):
        sfilter.save_signal(tmp_path / "q.h", INT16S)
        sfilter.load_signal(tmp_path / "q.h", dtype=np.int32)
