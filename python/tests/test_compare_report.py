"""sfilter.compare's criteria and report facts on made-up device outputs with
known defects, each case also run through `sfilter compare` on NPY files:
the program's JSON (less file names) and text must be what Python gives."""

import json
import subprocess

import numpy as np
import pytest

import sfilter


def device(x, reset=None, at=None):
    """y[n] = 0.25 x[n] + 0.5 x[n-1] + 0.75 y[n-1] in float32, per column,
    the state zeroed at multiples of `reset` or at frame `at`."""
    x = np.asarray(x, np.float32)
    y = np.empty_like(x)
    x1 = np.zeros(x.shape[1], np.float32)
    y1 = np.zeros(x.shape[1], np.float32)
    q, h, t = np.float32(0.25), np.float32(0.5), np.float32(0.75)
    for n in range(x.shape[0]):
        if (reset and n % reset == 0) or n == at:
            x1[:] = 0
            y1[:] = 0
        y[n] = (q * x[n] + h * x1) + t * y1
        x1 = x[n].copy()
        y1 = y[n].copy()
    return y


X = np.random.default_rng(11).uniform(-1, 1, (2048, 2)).astype(np.float32)
REFERENCE = device(X)


def flipped():
    y = REFERENCE.copy()
    y.view(np.uint32)[1000, 1] ^= 1 << 3
    return y


def late(by, warm_up=0):
    y = np.full_like(REFERENCE, 0.5)
    y[by:] = REFERENCE[:-by]
    y[:warm_up] = 0.25
    return y


CASES = {
    "bit flip": (flipped(), dict(block=256),
                 dict(first_difference=dict(frame=1000, channel=1, ulp=8),
                      runs=dict(count=1, kept=[dict(first=1000, last=1000, values=1)]),
                      blocks=dict(at_boundaries=False))),
    "reset at frame 700": (device(X, at=700), dict(differences=3),
                           dict(first_difference=dict(frame=700, channel=0))),
    "lag of 3": (late(3), dict(lag="auto"),
                 dict(lag=dict(lag=3, found=True), differing_values=0, passed=True)),
    "warm-up of 100 frames": (late(3, 100), dict(skip=100, lag=8),
                              dict(skipped=100, first_frame=100, differing_values=0, passed=True)),
    "state not carried every 256 frames": (device(X, reset=256), dict(block=256),
                                           dict(first_difference=dict(frame=256),
                                                blocks=dict(at_boundaries=True, runs_at_boundary=7))),
    "sign-off by tolerance and SNR": (device(X, reset=256), dict(abs=1e-2, rel=1e-2, min_snr=20),
                                      dict(passed=False, failed=["--abs/--rel"])),
}

OPTION_FLAGS = {"block": "--block", "differences": "--differences", "lag": "--lag",
                "skip": "--skip", "abs": "--abs", "rel": "--rel", "min_snr": "--min-snr"}


def expect(facts, expected):
    for key, want in expected.items():
        if isinstance(want, dict):
            expect(facts[key], want)
        else:
            assert facts[key] == want, (key, facts[key], want)


def program(cli, tmp_path, b, options, *more):
    np.save(tmp_path / "a.npy", REFERENCE)
    np.save(tmp_path / "b.npy", b)
    args = [str(cli), "compare", *more]
    for key, value in options.items():
        args += [OPTION_FLAGS[key], str(value)]
    return subprocess.run(args + ["a.npy", "b.npy"], capture_output=True, text=True, cwd=tmp_path)


@pytest.mark.parametrize("name", CASES)
def test_each_defect_is_reported_alike_by_python_and_the_program(cli, tmp_path, name):
    b, options, expected = CASES[name]
    result = sfilter.compare(REFERENCE, b, names=("a.npy", "b.npy"), **options)
    expect(result.to_dict(), expected)
    run = program(cli, tmp_path, b, options, "--json")
    assert run.returncode == (0 if result.passed else 1), run.stderr
    facts = json.loads(run.stdout)
    for side in ("a", "b"):
        facts[side].pop("file")
    assert facts == result.to_dict()
    assert str(result) == program(cli, tmp_path, b, options).stdout


def test_axis_is_the_time_axis_for_every_fact():
    b = device(X, reset=256)
    by_frames = sfilter.compare(REFERENCE, b, block=256, abs=1e-3)
    by_channels = sfilter.compare(REFERENCE.T, b.T, axis=-1, block=256, abs=1e-3)
    assert by_frames.to_dict() == by_channels.to_dict()
    assert str(by_frames) == str(by_channels)


def test_integers_count_in_lsbs_and_never_meet_binary32():
    a = np.array([5, -3, 7], np.int16)
    result = sfilter.compare(a, np.array([7, 3, 7], np.int16), max_ulp=6)
    assert (result.passed, result.largest_ulp, result.report["unit"]) == (True, 6, "lsb")
    assert result.report["sign_flips"] == 1
    assert "by at most 6 LSBs" in str(result)
    with pytest.raises(TypeError, match="a holds integer samples and b binary32 values"):
        sfilter.compare(a, a.astype(np.float32))


def test_reference_says_which_side_is_the_more_accurate():
    exact = np.zeros(X.shape)
    for n in range(X.shape[0]):
        exact[n] = 0.25 * X[n].astype(float) + (0.5 * X[n - 1] + 0.75 * exact[n - 1] if n else 0)
    worse = (REFERENCE.view(np.uint32) + 64).view(np.float32)
    result = sfilter.compare(REFERENCE, worse, reference=exact)
    assert result.report["reference"]["more_accurate"] == "a"
    assert sfilter.compare(worse, REFERENCE, reference=exact).report["reference"]["more_accurate"] == "b"
    with pytest.raises(ValueError, match="reference must be float64"):
        sfilter.compare(REFERENCE, worse, reference=exact[:10])


def test_snr_is_undefined_where_a_nan_differs_and_fails_min_snr():
    a = np.array([1, 2], np.float32)
    result = sfilter.compare(a, np.array([1, np.nan], np.float32), min_snr=-1e300)
    assert (result.snr_db, result.passed, result.failed) == (None, False, ["--min-snr"])
    assert sfilter.compare(a, a, min_snr=1e300).snr_db == "inf"
