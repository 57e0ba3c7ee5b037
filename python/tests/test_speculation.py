"""Mono and stereo signals filtered along their length (chunks side by side
in lanes and threads, each boundary verified: engine/calls/speculative_calls.h)
through lfilter, sosfilt and Filter.process: every result and state bit for
bit that of one plug-in call per section over the whole signal."""

import numpy as np
import pytest

import sfilter
from sfilter import _host
from sfilter._plugin import plugin
from support import assert_same_bits

# Long enough for the split rule to filter along the length
# (_host.speculation_pays), and cut unevenly by every chunk count.
SAMPLES = (1 << 17) + 123

# Second-order sections with poles well inside the unit circle (guesses
# meet the truth within a few hundred samples) and one slow section.
SOS = np.array([[0.02, 0.04, 0.02, 1.0, -1.6, 0.68],
                [0.05, 0.1, 0.05, 1.0, -1.4, 0.6],
                [0.001, 0.002, 0.001, 1.0, -1.97, 0.9712]], np.float32)


def one_call_per_section(sections, x):
    """x (samples x channels) through each (b, a) in one plug-in call from
    rest: the outputs and each section's (input history, output history, p, q)."""
    channels = x.shape[1]
    after = []
    for b, a in sections:
        b = np.asarray(b).reshape(-1, 1)
        a = np.asarray(a).reshape(-1, 1)
        history_type = np.complex64 if np.iscomplexobj(b) or np.iscomplexobj(a) else np.float32
        ih = np.zeros((b.size, channels), history_type, order="F")
        oh = np.zeros((a.size - 1, channels), history_type, order="F")
        x, ih, oh, p, q = plugin().call((b, a, np.asfortranarray(x), ih, oh, 0.0, 0.0), 5)
        after.append((ih, oh, int(p[0, 0]), int(q[0, 0])))
    return x, after


def assert_same_state(state, expected):
    for section, (ih, oh, p, q) in zip(state.sections, expected, strict=True):
        assert_same_bits(np.asarray(section.input_history).reshape(ih.shape, order="F"), ih)
        assert_same_bits(np.asarray(section.output_history).reshape(oh.shape, order="F"), oh)
        assert (section.input_position, section.output_position) == (p, q)


def signal(rng, channels, complex_signal=False, specials=False):
    x = rng.standard_normal((SAMPLES, channels)).astype(np.float32)
    if complex_signal:
        x = (x + 1j * rng.standard_normal((SAMPLES, channels))).astype(np.complex64)
    if specials:
        x[SAMPLES // 3] = np.nan
        x[SAMPLES // 2] = np.inf
        x[SAMPLES // 5:SAMPLES // 4] = 0  # a silent stretch
        x[1000:3000] *= np.float32(1e-39)  # subnormal inputs
    return x


CASES = {
    "mono": dict(channels=1),
    "stereo": dict(channels=2),
    "complex mono": dict(channels=1, complex_signal=True),
    "mono with NaN, infinity, silence and subnormals": dict(channels=1, specials=True),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
@pytest.mark.parametrize("workers", [1, 2, 3, 4, None])
def test_sosfilt_gives_one_call_per_sections_bits_and_state(rng, case, workers):
    x = signal(rng, **case)
    expected, after = one_call_per_section([(s[:3], s[3:]) for s in SOS], x)
    y, state = sfilter.sosfilt(SOS, x, axis=0, workers=workers, return_state=True)
    assert_same_bits(y, expected)
    assert_same_state(state, after)


@pytest.mark.parametrize("workers", [1, 3, None])
def test_lfilter_of_high_order_falls_back_with_the_same_bits(rng, workers):
    # An order-8 (b, a) form: its guesses never meet, so it runs in sequence.
    b = np.array([1e-6, 8e-6, 2.8e-5, 5.6e-5, 7e-5, 5.6e-5, 2.8e-5, 8e-6, 1e-6], np.float32)
    a = np.poly(np.repeat([0.95 * np.exp(0.1j), 0.95 * np.exp(-0.1j)], 4)).real.astype(np.float32)
    x = signal(rng, 1)
    expected, after = one_call_per_section([(b, a)], x)
    y, state = sfilter.lfilter(b, a, x, axis=0, workers=workers, return_state=True)
    assert_same_bits(y, expected)
    assert_same_state(state, after)


@pytest.mark.parametrize("workers", [1, 4, None])
def test_filter_process_in_blocks_gives_the_whole_signals_bits(rng, workers):
    x = signal(rng, 2)
    expected, after = one_call_per_section([(s[:3], s[3:]) for s in SOS], x)
    f = sfilter.Filter(sos=SOS, channels=2, axis=0)
    cuts = [0, 40000, 40001, 110000, SAMPLES]
    y = np.concatenate([f.process(x[lo:hi], workers=workers) for lo, hi in zip(cuts, cuts[1:])])
    assert_same_bits(y, expected)
    assert_same_state(f.state, after)


def test_the_rule_is_the_engines():
    lanes = _host.LANE_CHANNELS
    assert _host.speculation_pays(SAMPLES, 1, 1, 4) == (lanes >= 2)
    assert not _host.speculation_pays(1000, 1, 8, 4)  # too short
    assert not _host.speculation_pays(SAMPLES, lanes, 1, 4)  # the lanes are full already
