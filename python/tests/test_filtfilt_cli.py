"""`sfilter filter --zero-phase` against sfilter.filtfilt / sosfiltfilt: the
same bits, whatever the blocks, threads and file format."""

from __future__ import annotations

import subprocess

import numpy as np
import pytest

import sfilter

from support import _values, assert_same_bits


def bits(values) -> str:
    """The binary32 values as bit patterns the program reads back exactly."""
    return ",".join(f"0x{u:08x}" for u in np.asarray(values, np.float32).view(np.uint32).ravel())


def sos_text(sos) -> str:
    return ";".join(bits(section) for section in np.asarray(sos, np.float32))


def run(cli, *args, stdin=None, check=True, cwd=None):
    result = subprocess.run([str(cli), "filter", "--quiet", "--zero-phase", *map(str, args)],
                            capture_output=True, input=stdin, cwd=cwd)
    if check:
        assert result.returncode == 0, result.stderr.decode()
    return result


# An order-4 (b, a) low-pass and a 3-section cascade with one first-order
# section (b2 = a2 = 0, which shortens the default padding).
B = np.array([0.0048, 0.0193, 0.0289, 0.0193, 0.0048], np.float32)
A = np.array([1.0, -2.3695, 2.314, -1.0547, 0.1874], np.float32)
SOS = np.array([[0.0976, 0.1952, 0.0976, 1.0, -0.9428, 0.3333],
                [1.0, 2.0, 1.0, 1.0, -1.1, 0.42],
                [1.0, 1.0, 0.0, 1.0, -0.6, 0.0]], np.float32)


@pytest.mark.parametrize("padtype,padlen", [
    ("odd", None), ("even", None), ("constant", None), ("none", None), ("odd", 0), ("even", 40),
])
@pytest.mark.parametrize("cascade", [False, True], ids=["b,a", "sos"])
def test_the_program_computes_filtfilt(cli, tmp_path, rng, padtype, padlen, cascade):
    x = rng.standard_normal((301, 3)).astype(np.float32)
    np.save(tmp_path / "x.npy", x)
    coefficients = ["--sos", sos_text(SOS)] if cascade else ["--b", bits(B), "--a", bits(A)]
    options = ["--padtype", padtype] + (["--padlen", padlen] if padlen is not None else [])
    run(cli, *coefficients, *options, tmp_path / "x.npy", tmp_path / "y.npy")
    py_padtype = None if padtype == "none" else padtype
    expected = (sfilter.sosfiltfilt(SOS, x, axis=0, padtype=py_padtype, padlen=padlen) if cascade
                else sfilter.filtfilt(B, A, x, axis=0, padtype=py_padtype, padlen=padlen))
    assert_same_bits(np.load(tmp_path / "y.npy"), expected)


@pytest.mark.parametrize("block,threads", [(1, 1), (7, 2), (64, 3), (100000, 1)])
def test_blocks_and_threads_change_no_bit(cli, tmp_path, rng, block, threads):
    # The padding (27 frames) spans several blocks of 1 and 7, and the last
    # block of the signal is shorter than the padding.
    x = rng.standard_normal((1000, 5)).astype(np.float32)
    np.save(tmp_path / "x.npy", x)
    run(cli, "--sos", sos_text(SOS), "--block", block, "--threads", threads, "--padlen", 27,
        tmp_path / "x.npy", tmp_path / "y.npy")
    assert_same_bits(np.load(tmp_path / "y.npy"), sfilter.sosfiltfilt(SOS, x, axis=0, padlen=27))


@pytest.mark.parametrize("complex_b,complex_x", [(False, True), (True, False), (True, True)])
def test_complex_signals_and_coefficients(cli, tmp_path, rng, complex_b, complex_x):
    b = _values(rng, 3, complex_b, scale=0.3)
    a = np.array([1.0, -0.5, 0.125], np.float32)
    x = _values(rng, (200, 2), complex_x)
    np.save(tmp_path / "x.npy", x)
    b_text = (",".join(f"{v.real!r}{v.imag:+.9g}j" for v in b.astype(np.complex128))
              if complex_b else bits(b))
    run(cli, "--b", b_text, "--a", bits(a), "--block", 33, tmp_path / "x.npy", tmp_path / "y.npy")
    assert_same_bits(np.load(tmp_path / "y.npy"), sfilter.filtfilt(b, a, x, axis=0))


def test_non_finite_edges_and_the_count_of_outputs_not_finite(cli, tmp_path, rng):
    x = rng.standard_normal((120, 3)).astype(np.float32)
    x[:, 2] = np.where(x[:, 2] < 0, -3e38, 3e38)  # odd padding overflows: 2 * x[0] is infinite
    x[0, 0], x[-1, 1], x[60, 2] = np.inf, np.nan, -0.0
    np.save(tmp_path / "x.npy", x)
    result = subprocess.run([str(cli), "filter", "--zero-phase", "--b", bits(B), "--a", bits(A),
                             tmp_path / "x.npy", tmp_path / "y.npy"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    y = np.load(tmp_path / "y.npy")
    assert_same_bits(y, sfilter.filtfilt(B, A, x, axis=0))
    assert f"{int((~np.isfinite(y)).sum())} outputs not finite" in result.stderr
    assert "forward and backward" in result.stderr


def test_raw_wav_and_standard_input_give_the_bits_of_npy(cli, tmp_path, rng):
    x = (rng.standard_normal((500, 2)) * 0.3).astype(np.float32)
    np.save(tmp_path / "x.npy", x)
    x.tofile(tmp_path / "x.raw")
    # A float WAV of the same samples, made by the program (b = 1 copies).
    subprocess.run([str(cli), "filter", "--quiet", "--b", "1", tmp_path / "x.npy", tmp_path / "x.wav"],
                   check=True)
    coefficients = ["--sos", sos_text(SOS)]
    expected = sfilter.sosfiltfilt(SOS, x, axis=0)
    run(cli, *coefficients, "--channels", 2, tmp_path / "x.raw", tmp_path / "y.raw")
    assert_same_bits(np.fromfile(tmp_path / "y.raw", np.float32).reshape(-1, 2), expected)
    run(cli, *coefficients, "--format", "npy", tmp_path / "x.wav", tmp_path / "y.npy")
    assert_same_bits(np.load(tmp_path / "y.npy"), expected)
    run(cli, *coefficients, tmp_path / "x.wav", tmp_path / "y.wav")
    run(cli, "--b", "1", "--padtype", "none", "--format", "npy", tmp_path / "y.wav",
        tmp_path / "copy.npy")
    assert_same_bits(np.load(tmp_path / "copy.npy"), expected)
    # Standard input is read once, like a file: the ends are kept as they
    # pass; with standard output, the temporary goes in the working folder.
    piped = run(cli, *coefficients, "--channels", 2, "-", "-", stdin=x.tobytes(), cwd=tmp_path)
    assert_same_bits(np.frombuffer(piped.stdout, np.float32).reshape(-1, 2), expected)
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(
        ["x.npy", "x.raw", "x.wav", "y.raw", "y.npy", "y.wav", "copy.npy"])


def test_the_time_axis_of_an_npy_input_is_kept(cli, tmp_path, rng):
    x = rng.standard_normal((2, 90)).astype(np.float32)
    np.save(tmp_path / "x.npy", x)
    run(cli, "--b", bits(B), "--a", bits(A), "--time-axis", 1, tmp_path / "x.npy", tmp_path / "y.npy")
    assert_same_bits(np.load(tmp_path / "y.npy"), sfilter.filtfilt(B, A, x, axis=1))


@pytest.mark.parametrize("frames,options,message", [
    (15, [], "x has 15 samples along axis 0; the length of the input vector x must be greater "
             "than padlen, which is 15"),
    (5, ["--padlen", 5], "greater than padlen, which is 5"),
    (0, ["--padtype", "none"], "x has 0 samples along axis 0"),
])
@pytest.mark.parametrize("kind", ["npy", "raw piped"])
def test_a_signal_no_longer_than_the_padding_is_refused(cli, tmp_path, frames, options, message,
                                                         kind):
    x = np.ones((frames, 1), np.float32)
    np.save(tmp_path / "x.npy", x)
    if kind == "npy":
        result = run(cli, "--b", bits(B), "--a", bits(A), *options, tmp_path / "x.npy",
                     tmp_path / "y.npy", check=False)
    else:
        result = run(cli, "--b", bits(B), "--a", bits(A), *options, "--channels", 1, "-",
                     tmp_path / "y.raw", stdin=x.tobytes(), check=False)
    assert result.returncode == 1
    assert message in result.stderr.decode()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.npy"]


@pytest.mark.parametrize("options,message", [
    (["--resume", "s.state"], "--zero-phase run starts each of its passes from the steady state"),
    (["--state-out", "s.state"], "it has no state to carry"),
    (["--a", "1,-1"], "sum(a) is 0, a pole at z = 1"),
])
def test_refusals(cli, tmp_path, options, message):
    np.save(tmp_path / "x.npy", np.ones((50, 1), np.float32))
    result = subprocess.run([str(cli), "filter", "--zero-phase", "--b", "0.5,0.5", *options,
                             "x.npy", "y.npy"], capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 1 and message in result.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["x.npy"]


def test_padding_options_need_zero_phase(cli, tmp_path):
    result = subprocess.run([str(cli), "filter", "--b", "1", "--padlen", "3", "x.npy", "y.npy"],
                            capture_output=True, text=True, cwd=tmp_path)
    assert result.returncode == 2 and "--zero-phase" in result.stderr
