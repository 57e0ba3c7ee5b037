"""sfilter.profile_coefficients / sos_from_profile on every layout, and
sfilter.explain: float32 outputs of the default filter, int16 and int32
outputs of fixed-point recursions typed here from the CMSIS-DSP C
expressions (apart from the engine's models), each with a mistake; its
text is what `sfilter explain` prints."""

import json
import subprocess

import numpy as np
import pytest

import sfilter

SOS = np.array([[0.25, 0.5, 0.25, 1.0, -1.0, 0.5],
                [0.5, -0.25, 0.125, 1.0, -0.75, 0.25]])

LAYOUTS = ["cmsis-df1-f32", "cmsis-df1-f32-neon", "cmsis-df1-f32-helium", "cmsis-df2t-f32", "ti-biquad-f32",
           "esp-biquad-f32", "cmsis-df1-q15", "cmsis-df1-q15-mve", "cmsis-df1-q31", "cmsis-df1-fast-q31",
           "audio-weaver"]


@pytest.mark.parametrize("name", LAYOUTS)
def test_layouts_round_trip_exactly(name):
    coefficients, shift = sfilter.profile_coefficients(SOS, name)
    assert np.array_equal(sfilter.sos_from_profile(coefficients, name, shift), SOS)


@pytest.mark.parametrize("name, dtype, shape, first_stage", [
    ("cmsis-df1-f32", np.float32, (10,), [0.25, 0.5, 0.25, 1.0, -0.5]),
    ("ti-biquad-f32", np.float32, (12,), [0.25, 0.5, 0.25, 1.0, -1.0, 0.5]),
    ("esp-biquad-f32", np.float32, (10,), [0.25, 0.5, 0.25, -1.0, 0.5]),
    # postShift 1 holds a1 = 1: each value times 2^14, the pad 0, the feedback negated.
    ("cmsis-df1-q15", np.int16, (12,), [4096, 0, 8192, 4096, 16384, -8192]),
    ("cmsis-df1-q31", np.int32, (10,), [2**28, 2**29, 2**28, 2**30, -2**29]),
])
def test_each_layout_holds_its_vendors_signs(name, dtype, shape, first_stage):
    coefficients, shift = sfilter.profile_coefficients(SOS, name)
    assert coefficients.dtype == dtype and coefficients.shape == shape
    assert coefficients[:len(first_stage)].tolist() == first_stage
    assert shift == (1 if dtype is not np.float32 else 0)


def test_audio_weaver_is_a_matrix_with_a_column_per_stage():
    matrix, _ = sfilter.profile_coefficients(SOS, "audio-weaver")
    assert matrix.shape == (5, 2)
    assert matrix[:, 0].tolist() == [0.25, 0.5, 0.25, -1.0, 0.5]


def test_post_shift_given_and_refused():
    assert sfilter.profile_coefficients(SOS, "cmsis-df1-q15", post_shift=3).post_shift == 3
    with pytest.raises(ValueError, match="postShift 0"):
        sfilter.profile_coefficients(SOS, "cmsis-df1-q15", post_shift=0)
    with pytest.raises(ValueError, match="is not a profile or layout"):
        sfilter.profile_coefficients(SOS, "cmsis")
    with pytest.raises(ValueError, match="pad"):
        sfilter.sos_from_profile([1, 1, 0, 0, 0, 0], "cmsis-df1-q15")


def _q15_device(x, stored, shift):
    """arm_biquad_cascade_df1_q15's C: acc = b0*Xn + b1*Xn1 + b2*Xn2 + a1*Yn1 + a2*Yn2
    in 64 bits, out = __SSAT((q31_t)(acc >> (15 - postShift)), 16)."""
    y = x.astype(np.int64)
    for b0, _, b1, b2, a1, a2 in stored.reshape(-1, 6).astype(np.int64):
        out = np.empty_like(y)
        for c in range(y.shape[1]):
            x1 = x2 = y1 = y2 = 0
            for n, xn in enumerate(y[:, c]):
                acc = b0 * xn + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2
                v = min(max(int(acc) >> (15 - shift), -32768), 32767)
                x2, x1, y2, y1 = x1, int(xn), y1, v
                out[n, c] = v
        y = out
    return y.astype(np.int16)


def _q31_device(x, stored, shift):
    """arm_biquad_cascade_df1_q31's C: the same sum in 64 bits, out = (q31_t)(acc >> (31 - postShift))."""
    y = x.astype(np.int64)
    for b0, b1, b2, a1, a2 in stored.reshape(-1, 5).astype(np.int64):
        out = np.empty_like(y)
        for c in range(y.shape[1]):
            x1 = x2 = y1 = y2 = 0
            for n, xn in enumerate(y[:, c]):
                acc = int(b0) * int(xn) + int(b1) * x1 + int(b2) * x2 + int(a1) * y1 + int(a2) * y2
                v = (acc >> (31 - shift)) & 0xFFFFFFFF
                v = v - (1 << 32) if v >= 1 << 31 else v
                x2, x1, y2, y1 = x1, int(xn), y1, v
                out[n, c] = v
        y = out
    return y.astype(np.int32)


FLIPPED = SOS * [1, 1, 1, 1, -1, -1]


@pytest.mark.parametrize("dtype, device, profiles, scale", [
    (np.int16, _q15_device, ["cmsis-df1-q15", "cmsis-df1-q15-mve"], 8000),
    (np.int32, _q31_device, ["cmsis-df1-q31"], 2**29),
])
@pytest.mark.parametrize("mistake, rows, suffix", [("none", SOS, ""),
                                                   ("flipped", FLIPPED, ", feedback sign flipped")])
def test_explain_names_the_fixed_point_profile_and_its_mistake(rng, dtype, device, profiles, scale,
                                                               mistake, rows, suffix):
    x = (rng.uniform(-1, 1, (120, 2)) * scale).astype(dtype)
    stored, shift = sfilter.profile_coefficients(rows, profiles[0], post_shift=2)
    y = device(x, stored, shift)
    found = sfilter.explain(x, y, sos=SOS, post_shift=2)
    assert found.element == ("int16" if dtype is np.int16 else "int32")
    assert found.post_shift == 2
    assert found.matches == [p + suffix for p in profiles]
    y_off = y.copy()
    y_off[60, 1] -= 3
    near = sfilter.explain(x, y_off, sos=SOS, post_shift=2)
    nearest = next(c for c in near.candidates if c.name == near.nearest_by_distance)
    assert near.nearest_by_distance == profiles[0] + suffix and near.distance_unit == "step"
    assert nearest.largest_distance == 3
    assert nearest.first == {"frame": 60, "channel": 1, "device": int(y_off[60, 1]), "candidate": int(y[60, 1])}


def test_explain_names_the_default_filter_and_the_profile_it_equals(rng):
    x = rng.standard_normal((300, 2)).astype(np.float32)
    sos = SOS.astype(np.float32)
    y = sfilter.sosfilt(sos, x, axis=0)
    found = sfilter.explain(x, y, sos=sos)
    assert found.matches == ["cmsis-df1-f32", "default"]
    assert found.nearest_by_first_difference is None
    y_late = y.copy()
    y_late.view(np.uint32)[250, 1] ^= 1
    near = sfilter.explain(x, y_late, sos=sos)
    assert near.matches == []
    assert near.nearest_by_first_difference == "cmsis-df1-f32"
    first = next(c for c in near.candidates if c.name == "cmsis-df1-f32").first
    assert (first["frame"], first["channel"]) == (250, 1)


def test_explain_finds_a0_left_in_and_a_reset_every_block(rng):
    x = rng.standard_normal(256).astype(np.float32)
    b, a = np.float32([0.5, 0.25]), np.float32([1.25, -0.5])
    # The device ran b and a as given, without the a0 scale.
    y = sfilter.lfilter(b, np.float32([1, -0.5]), x)
    assert sfilter.explain(x, y, b=b, a=a).matches == ["cmsis-df1-f32, a0 not divided out",
                                                     "default, a0 not divided out"]
    blocks = np.concatenate([sfilter.lfilter(b, a, x[k:k + 64]) for k in range(0, 256, 64)])
    assert sfilter.explain(x, blocks, b=b, a=a, block=64).matches == ["default, state reset every 64 samples"]


def test_explain_reads_a_vendor_layout(rng):
    x = rng.standard_normal(100).astype(np.float32)
    y = sfilter.sosfilt(SOS.astype(np.float32), x)
    cmsis = sfilter.profile_coefficients(SOS, "cmsis-df1-f32").coefficients
    assert sfilter.explain(x, y, layout="cmsis-df1-f32", coefficients=cmsis).matches == ["cmsis-df1-f32", "default"]


def test_explain_refuses_what_it_cannot_compare():
    x = np.zeros(10, np.float32)
    with pytest.raises(TypeError, match="float64"):
        sfilter.explain(x.astype(np.float64), x, b=[1])
    with pytest.raises(ValueError, match="the same dtype and shape"):
        sfilter.explain(x, x[:9], b=[1])
    with pytest.raises(TypeError, match="give one of"):
        sfilter.explain(x, x, b=[1], sos=SOS)
    with pytest.raises(ValueError, match="second-order"):
        sfilter.explain(x, x, b=[1, 2, 3, 4])


def test_the_text_and_facts_are_what_the_program_prints(cli, tmp_path, rng):
    x = rng.standard_normal((80, 2)).astype(np.float32)
    y = sfilter.sosfilt(SOS.astype(np.float32), x, axis=0)
    y.view(np.uint32)[40, 0] += 3
    np.save(tmp_path / "x.npy", x)
    np.save(tmp_path / "y.npy", y)
    text = ";".join(",".join(repr(float(v)) for v in row) for row in SOS)
    run = subprocess.run([str(cli), "explain", "--sos", text, "x.npy", "y.npy"], cwd=tmp_path,
                         capture_output=True, text=True)
    found = sfilter.explain(x, y, sos=SOS)
    assert run.returncode == 1, run.stderr
    assert run.stdout == str(found)
    facts = subprocess.run([str(cli), "explain", "--json", "--sos", text, "x.npy", "y.npy"], cwd=tmp_path,
                           capture_output=True, text=True)
    assert json.loads(facts.stdout) == found.to_dict()


def test_explain_tries_the_audio_frame_lengths_that_divide_the_signal(rng):
    x = rng.standard_normal(960).astype(np.float32)
    b, a = np.float32([0.5, 0.25]), np.float32([1, -0.5])
    blocks = np.concatenate([sfilter.lfilter(b, a, x[k:k + 480]) for k in range(0, 960, 480)])
    found = sfilter.explain(x, blocks, b=b, a=a)
    assert found.matches == ["cmsis-df1-f32, state reset every 480 samples", "default, state reset every 480 samples"]
    tried = sorted(c.block for c in found.candidates if c.filter == "default" and c.mistake == "state_reset")
    assert tried == [16, 32, 64, 80, 128, 160, 240, 256, 320, 480, 512]
