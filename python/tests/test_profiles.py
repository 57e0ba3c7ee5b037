"""profile=NAME through Python: lfilter, sosfilt, Filter.process in pieces,
ProfileState saved and read, workers and dask, each against one call over
the whole signal (one runProfile call: sosfilt with workers=1), and against
the program's `sfilter filter --profile` on the same file; the refusals."""

import subprocess

import numpy as np
import pytest

import sfilter
from support import assert_same_bits

PROFILES = sfilter.profile_names()
# Blocks every profile's rule takes: multiples of four but the last, none below four.
PIECES = (8, 64, 4, 100, 125)
FRAMES = sum(PIECES)
CHANNELS = 5


def dtype_of(profile: str):
    if "q15" in profile:
        return np.int16
    if "q31" in profile:
        return np.int32
    return np.float32


def sos_rows(rng, sections: int = 3) -> np.ndarray:
    """Stable sections of binary32 values: every profile's layout holds them exactly."""
    rows = []
    for _ in range(sections):
        radius, angle = rng.uniform(0.5, 0.95), rng.uniform(0.5, 2.5)
        rows.append([*rng.uniform(-1, 1, 3), 1.0, -2 * radius * np.cos(angle), radius ** 2])
    return np.array(rows, dtype=np.float32).astype(np.float64)


def signal(rng, profile: str, shape=(FRAMES, CHANNELS)) -> np.ndarray:
    dtype = dtype_of(profile)
    if dtype == np.float32:
        x = rng.uniform(-1, 1, shape).astype(np.float32)
        x.flat[7] = np.nan
        x.flat[11] = np.inf
        return x
    info = np.iinfo(dtype)
    return rng.integers(info.min, info.max, shape, endpoint=True, dtype=dtype)


def assert_same(actual, expected) -> None:
    actual, expected = np.asarray(actual), np.asarray(expected)
    if expected.dtype == np.float32:
        assert_same_bits(actual, expected)
    else:
        assert actual.dtype == expected.dtype and actual.shape == expected.shape
        np.testing.assert_array_equal(actual, expected)


def whole(sos, x, profile, **kwargs):
    return sfilter.sosfilt(sos, x, axis=0, profile=profile, workers=1, **kwargs)


@pytest.mark.parametrize("profile", PROFILES)
def test_pieces_workers_and_axes_give_one_calls_bits(profile, rng):
    sos = sos_rows(rng)
    x = signal(rng, profile)
    y, end = whole(sos, x, profile, return_state=True)
    assert y.dtype == dtype_of(profile)
    # Filter.process in pieces, on one to three threads.
    for workers in (1, 2, 3):
        f = sfilter.Filter(sos=sos, profile=profile, channels=CHANNELS, axis=0)
        cuts = np.cumsum((0, *PIECES))
        pieces = [f.process(x[a:b], workers=workers) for a, b in zip(cuts[:-1], cuts[1:])]
        assert_same(np.concatenate(pieces), y)
        assert_same(f.state.state, end.state)
        assert f.state.frames == FRAMES
    # lfilter, state carried from one call to the next, and the other axis.
    first, middle = sfilter.sosfilt(sos, x[:72], axis=0, profile=profile, return_state=True)
    rest = sfilter.sosfilt(sos, x[72:], axis=0, profile=profile, state=middle, workers=-1)
    assert_same(np.concatenate([first, rest]), y)
    assert_same(sfilter.sosfilt(sos, np.ascontiguousarray(x.T), profile=profile, workers=2), y.T)


@pytest.mark.parametrize("profile", PROFILES)
def test_states_save_and_load_through_the_state_file(profile, rng, tmp_path):
    sos = sos_rows(rng, 2)
    x = signal(rng, profile)
    y = whole(sos, x, profile)
    _, middle = sfilter.sosfilt(sos, x[:100], axis=0, profile=profile, return_state=True)
    middle.save(tmp_path / "s.state")
    with pytest.raises(FileExistsError):
        middle.save(tmp_path / "s.state")
    loaded = sfilter.ProfileState.load(tmp_path / "s.state")
    assert loaded.profile == profile and loaded.frames == 100
    assert loaded.coefficients.tobytes() == middle.coefficients.tobytes()
    assert loaded.state.tobytes() == middle.state.tobytes()
    f = sfilter.Filter(state=loaded, axis=0)
    assert_same(f.process(x[100:]), y[100:])


@pytest.mark.parametrize("profile", ["cmsis-df1-f32-neon", "cmsis-df1-q15", "cmsis-df1-q31",
                                     "ti-iir-f32"])
def test_the_program_and_the_package_agree(profile, rng, tmp_path, cli):
    sos = sos_rows(rng, 2)
    x = signal(rng, profile, (300, 3))
    np.save(tmp_path / "in.npy", x)
    text = ";".join(",".join(f"0x{np.float32(v).view(np.uint32):08x}" for v in row) for row in sos)
    subprocess.run([cli, "filter", "--quiet", "--profile", profile, "--sos", text, "--block", "7",
                    "--state-out", tmp_path / "cli.state", tmp_path / "in.npy", tmp_path / "out.npy"],
                   check=True, stdin=subprocess.DEVNULL)
    y, end = sfilter.sosfilt(sos, x, axis=0, profile=profile, return_state=True)
    assert_same(np.load(tmp_path / "out.npy"), y)
    end.save(tmp_path / "py.state")
    assert (tmp_path / "py.state").read_text() == (tmp_path / "cli.state").read_text()


def test_lfilter_takes_a_biquad_and_post_shift(rng):
    x = signal(rng, "cmsis-df1-q15", (200,))
    b, a = [0.25, 0.5, 0.25], [1.0, -0.5, 0.25]
    y = sfilter.lfilter(b, a, x, profile="cmsis-df1-q15", post_shift=2)
    assert_same(y, sfilter.sosfilt([b + a], x, profile="cmsis-df1-q15", post_shift=2))
    assert sfilter.Filter(b, a, profile="cmsis-df1-q15", post_shift=2).post_shift == 2
    # The identity, b0 = 1 at the chosen post-shift: integers never scaled.
    identity = sfilter.lfilter([1.0], [1.0], x, profile="cmsis-df1-q15")
    np.testing.assert_array_equal(identity, x)


@pytest.mark.parametrize("profile", ["cmsis-df1-f32", "cmsis-df1-q15-mve", "cmsis-df1-fast-q31"])
def test_dask_gives_one_calls_bits(profile, rng):
    da = pytest.importorskip("dask.array")
    sos = sos_rows(rng, 2)
    x = signal(rng, profile, (301, 6))
    y = whole(sos, x, profile)
    lazy = sfilter.dask.sosfilt(sos, da.from_array(x, chunks=(64, 4)), axis=0, profile=profile)
    assert_same(lazy.compute(), y)
    b, a = sos[0, :3], sos[0, 3:]
    lazy = sfilter.dask.lfilter(b, a, da.from_array(x.T, chunks=(2, 100)), profile=profile)
    assert_same(lazy.compute(), sfilter.lfilter(b, a, x.T, profile=profile))


def test_refusals(rng, tmp_path):
    sos = sos_rows(rng, 1)
    floats = signal(rng, "cmsis-df1-f32", (40, 2))
    ints = signal(rng, "cmsis-df1-q15", (40, 2))
    _, q15 = sfilter.sosfilt(sos, ints, axis=0, profile="cmsis-df1-q15", return_state=True)
    _, default = sfilter.sosfilt(sos, floats, axis=0, return_state=True)
    default.save(tmp_path / "default.state")
    q15.save(tmp_path / "q15.state")
    neon = sfilter.Filter(sos=sos, profile="cmsis-df1-f32-neon", channels=2, axis=0)
    neon.process(floats[:5])
    cases = [
        (TypeError, "profile 'cmsis-df1-q15' takes int16 samples; x is float32",
         lambda: sfilter.sosfilt(sos, floats, profile="cmsis-df1-q15")),
        (TypeError, "profile 'cmsis-df1-f32' takes float32 samples; x is int16",
         lambda: sfilter.sosfilt(sos, ints, profile="cmsis-df1-f32")),
        (TypeError, "profile 'cmsis-df1-q31' takes int32 samples; x is int16",
         lambda: sfilter.sosfilt(sos, ints, profile="cmsis-df1-q31")),
        (ValueError, "the state is one of profile 'cmsis-df1-q15', and this filter's profile is "
                     "'cmsis-df1-q15-mve'",
         lambda: sfilter.sosfilt(sos, ints, axis=0, profile="cmsis-df1-q15-mve", state=q15)),
        (ValueError, "the state is one of the default filter",
         lambda: sfilter.sosfilt(sos, floats, axis=0, profile="cmsis-df1-f32", state=default)),
        (ValueError, "it is a state of profile \"cmsis-df1-q15\", which the default filter cannot "
                     "continue", lambda: sfilter.State.load(tmp_path / "q15.state")),
        (ValueError, "it is a state of the default filter, not of a profile",
         lambda: sfilter.ProfileState.load(tmp_path / "default.state")),
        (ValueError, "stopped after 5 samples, not a multiple of 4",
         lambda: neon.process(floats[5:9])),
        (ValueError, "\"cmsis-df1-q15-mve\" filters blocks of at least 4 samples; this one has 3",
         lambda: sfilter.sosfilt(sos, ints[:3], axis=0, profile="cmsis-df1-q15-mve")),
        (ValueError, "is binary32 and takes no post-shift",
         lambda: sfilter.sosfilt(sos, floats, profile="esp-biquad-f32", post_shift=1)),
        (ValueError, "profile 'dsp-nothing' is not one of cmsis-df1-f32,",
         lambda: sfilter.sosfilt(sos, floats, profile="dsp-nothing")),
        (ValueError, "at most three coefficients each (got 4 and 1)",
         lambda: sfilter.lfilter([1, 2, 3, 4], [1], floats, profile="cmsis-df1-f32")),
    ]
    for error, message, call in cases:
        with pytest.raises(error) as raised:
            call()
        assert message in str(raised.value)


def test_names_and_the_filter_they_make():
    assert PROFILES[0] == "cmsis-df1-f32" and len(PROFILES) == 11
    f = sfilter.Filter(sos=[[1, 0, 0, 1, 0, 0]], profile="ti-biquad-f32")
    assert isinstance(f, sfilter.ProfileFilter) and f.profile == "ti-biquad-f32"
    assert not isinstance(sfilter.Filter([1.0]), sfilter.ProfileFilter)
