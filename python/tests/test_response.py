"""sfilter.response: the transfer function of the binary32 coefficients and
the DFT of the binary32 impulse response, on filters known by hand."""

import json
import subprocess

import numpy as np
import pytest
import scipy.signal as ss

import sfilter
from support import assert_same_bits

W = np.pi * np.arange(512) / 512


@pytest.mark.parametrize("b, expected", [
    ([0.5, 0.5], np.cos(W / 2) * np.exp(-0.5j * W)),  # |H| = |cos(w/2)|, phase -w/2
    ([0.0, 0.0, 0.0, 1.0], np.exp(-3j * W)),  # a delay of 3: |H| = 1, phase -3w
], ids=["two-tap average", "delay z^-3"])
def test_fir_filters_known_by_hand(b, expected):
    r = sfilter.response(b, [1.0])
    assert r.frequencies.tobytes() == W.tobytes()
    for curve in (r.transfer, r.measured):
        np.testing.assert_allclose(curve, expected, rtol=0, atol=1e-13)
    # The impulse response is the taps, then a whole block of zeros, where it stops.
    assert r.decayed and r.impulse_length == 2 * 4096
    assert_same_bits(r.impulse[:len(b)], np.float32(b))
    assert not r.impulse[len(b):].any()
    assert r.floor == 2.0**-24 * sum(b)


def test_a_pole_at_one_half_is_powers_of_two_down_to_the_last_subnormal():
    r = sfilter.response([1.0], [1.0, -0.5])
    m = np.arange(150)
    assert_same_bits(r.impulse[:150], np.ldexp(np.float32(1), -m).astype(np.float32))
    assert not r.impulse[150:].any() and r.decayed
    np.testing.assert_allclose(r.transfer, 1 / (1 - 0.5 * np.exp(-1j * W)), rtol=1e-14)
    np.testing.assert_allclose(r.measured, r.transfer, rtol=1e-14)
    # Magnitude and phase: dB of 2 at w = 0, 0 phase.
    assert str(r).splitlines()[3].split() == ["0.000000", "6.0206", "0.00000", "6.0206", "0.00000",
                                              "0.000000", "0.000000"]


def test_the_impulse_is_one_run_and_the_measured_curve_its_dft(rng):
    b, a = ss.cheby1(4, 1, 0.05)
    r = sfilter.response(b, a, n=100)
    impulse = np.zeros(r.impulse_length, np.float32)
    impulse[0] = 1
    assert_same_bits(r.impulse, sfilter.lfilter(b, a, impulse))
    assert r.decayed and r.impulse_length % 4096 == 0
    h = r.impulse.astype(np.float64)
    w = np.pi * np.arange(100) / 100
    np.testing.assert_allclose(r.measured, np.exp(-1j * np.outer(w, np.arange(h.size))) @ h,
                               rtol=0, atol=1e-11)
    _, freqz = ss.freqz(np.float32(b).astype(np.float64), np.float32(a).astype(np.float64), w)
    np.testing.assert_allclose(r.transfer, freqz, rtol=1e-9, atol=1e-12)
    # The arithmetic is close to the transfer function, but not it.
    assert r.floor < np.abs(r.measured - r.transfer).max() < 1e-3


def test_a_cascade_is_the_product_of_its_sections():
    sos = ss.butter(8, 0.25, output="sos")
    r = sfilter.response(sos=sos, n=64)
    _, expected = ss.sosfreqz(np.float32(sos).astype(np.float64), np.pi * np.arange(64) / 64)
    np.testing.assert_allclose(r.transfer, expected, rtol=1e-10, atol=1e-15)
    impulse = np.zeros(r.impulse_length, np.float32)
    impulse[0] = 1
    assert_same_bits(r.impulse, sfilter.sosfilt(sos, impulse))


def test_complex_coefficients_give_a_complex_impulse_response():
    b = np.complex64([0.5, 0.5j])
    r = sfilter.response(b, [1.0], n=8)
    assert r.impulse.dtype == np.complex64
    w = np.pi * np.arange(8) / 8
    np.testing.assert_allclose(r.measured, 0.5 + 0.5j * np.exp(-1j * w), atol=1e-15)


@pytest.mark.parametrize("a, max_length, length", [
    ([1.0, -2.0], 2**18, 4096),  # grows past the largest float in the first block
    ([1.0, -0.99999], 5000, 5000),  # still ringing at max_length
], ids=["overflow", "max_length"])
def test_responses_that_do_not_decay_say_so(a, max_length, length):
    with pytest.warns(sfilter.StabilityWarning) if a[1] == -2.0 else _no_warning():
        r = sfilter.response([1.0], a, max_length=max_length, n=16)
    assert not r.decayed and r.impulse_length == length
    if max_length == 5000:
        # The floor counts the last block (904 samples) whole: the tail left out.
        tail = np.abs(r.impulse[4096:].astype(np.float64)).sum()
        assert r.floor > tail > 800 * 0.9


class _no_warning:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(b=[1.0], a=[1.0], n=0), ValueError, "n is 0; it must be at least 1"),
    (dict(b=[1.0], a=[1.0], n=2.5), TypeError, "n is 2.5, a float"),
    (dict(b=[1.0], a=[1.0], max_length=0), ValueError, "max_length is 0"),
    (dict(b=[1.0], sos=[[1, 0, 0, 1, 0, 0]]), TypeError, "give b and a, or sos, not both"),
    (dict(b=[0.1], a=[1.0], strict=True), TypeError, "b has dtype float64"),
])
def test_refusals(kwargs, error, message):
    with pytest.raises(error, match=message):
        sfilter.response(**kwargs)


CLI_FILTERS = {
    "cascade": (["--sos", "0.0134,0.0268,0.0134,1,-1.6,0.7;1,2,1,1,-1.8,0.85"],
                dict(sos=[[0.0134, 0.0268, 0.0134, 1, -1.6, 0.7], [1, 2, 1, 1, -1.8, 0.85]])),
    "b and a": (["--b", "0.2,0.1", "--a", "1,-0.9,0.3"], dict(b=[0.2, 0.1], a=[1, -0.9, 0.3])),
    "complex b": (["--b", "0.5,0.25-0.5j"], dict(b=[0.5, 0.25 - 0.5j], a=[1.0])),
    "short max-length": (["--b", "1", "--a", "1,-0.999", "--max-length", "5000"],
                         dict(b=[1.0], a=[1, -0.999], max_length=5000)),
}


@pytest.mark.parametrize("args, kwargs", CLI_FILTERS.values(), ids=CLI_FILTERS.keys())
def test_the_command_line_program_computes_the_same(cli, tmp_path, args, kwargs):
    run = subprocess.run([str(cli), "response", "--json", "--n", "200", *args], check=True,
                         capture_output=True, text=True, cwd=tmp_path)
    got = json.loads(run.stdout)
    r = sfilter.response(n=200, **kwargs)
    # The impulse responses are the plug-in's bits on both sides.
    impulse = r.impulse.astype(np.complex64)
    assert got["impulse_length"] == r.impulse_length and got["decayed"] == r.decayed
    assert got["impulse"]["real_bits"] == impulse.real.view(np.uint32).tolist()
    if r.impulse.dtype == np.complex64:
        assert got["impulse"]["imag_bits"] == impulse.imag.view(np.uint32).tolist()
    else:
        assert "imag_bits" not in got["impulse"]
    assert np.array(got["frequencies"]).tobytes() == r.frequencies.tobytes()
    # The double-precision sums are the same numbers added in another order
    # (an FFT here, a direct DFT there; another evaluation of B and A): each
    # differs from the exact sum by a few units of 2^-53 times the sum of the
    # magnitudes added, (length + 2n) terms of at most sum|h| for the DFT,
    # so 2^-40 relative to the largest value is far above that and far below
    # any real difference.
    for name, ours in (("transfer", r.transfer), ("measured", r.measured)):
        theirs = np.array(got[name]["real"]) + 1j * np.array(got[name]["imag"])
        scale = max(np.abs(ours).max(), np.abs(r.impulse.astype(np.complex128)).sum())
        np.testing.assert_allclose(theirs, ours, rtol=0, atol=2.0**-40 * scale)
    assert got["floor"] == pytest.approx(r.floor, rel=2.0**-40)
