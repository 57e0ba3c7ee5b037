"""Filter(sos=...).process streamed in blocks: the cascades the native module
pipelines across lanes give, block by block, the bits and the state of one
plug-in call per section."""

import shutil

import numpy as np
import pytest

import sfilter
from sfilter import _host, _plugin
from support import assert_same_bits

SAMPLES = 9000

SPLITS = {
    "blocks of 1": [1] * 40,
    "blocks of 7": [7] * 30,
    "blocks of 100": [100] * 20,
    "blocks of 4096": [4096, 4096, 808],
    "uneven": [3, 4096, 1, 777, 2048, 100, 1975],
}


def stable_sos(rng, sections, scale):
    """Biquads with poles and zeros inside the unit circle, a0 = `scale`."""
    rows = []
    for _ in range(sections):
        r, theta = rng.uniform(0.5, 0.95), rng.uniform(0.1, 3.0)
        zr, ztheta = rng.uniform(0.2, 1.0), rng.uniform(0.0, 3.1)
        b = np.array([1.0, -2 * zr * np.cos(ztheta), zr * zr]) * rng.uniform(0.1, 2.0)
        a = np.array([1.0, -2 * r * np.cos(theta), r * r])
        rows.append(np.concatenate([b, a]) * scale)
    return np.array(rows, np.float32)


@pytest.fixture(scope="module")
def named_plugin(tmp_path_factory):
    """The plug-in loaded from a copy of its file: not the package's own, so
    every section is a call it makes itself."""
    copy = tmp_path_factory.mktemp("plugin") / _plugin.plugin_path().name
    shutil.copyfile(_plugin.plugin_path(), copy)
    return _host.Plugin(str(copy))


def section_by_section(plugin, sos, blocks, channels, complex_):
    """Each block through one plug-in call per section, the histories and
    positions carried: the outputs and the final sections."""
    dtype = np.complex64 if complex_ else np.float32
    state = [[row[:3].copy(), row[3:].copy(), np.zeros((3, channels), dtype),
              np.zeros((2, channels), dtype), 0.0, 0.0] for row in sos]
    outputs = []
    for block in blocks:
        signal = block.reshape(block.shape[0], channels)
        for section in state:
            signal, section[2], section[3], p, q = plugin.call(
                [section[0], section[1], signal, section[2], section[3], section[4], section[5]], 5)
            section[4], section[5] = float(np.asarray(p).flat[0]), float(np.asarray(q).flat[0])
        outputs.append(np.asarray(signal).reshape(block.shape))
    return outputs, state


CASES = {
    "mono, 2 sections": dict(channels=1, sections=2),
    "mono, 6 sections": dict(channels=1, sections=6),
    "stereo, 4 sections": dict(channels=2, sections=4),
    "3 channels, 3 sections": dict(channels=3, sections=3),
    "stereo, 2 sections, a0 = 2": dict(channels=2, sections=2, scale=2.0),
}


@pytest.mark.parametrize("sizes", SPLITS.values(), ids=SPLITS.keys())
@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_streamed_blocks_match_one_call_per_section(rng, named_plugin, sizes, case, complex_):
    channels = case["channels"]
    sos = stable_sos(rng, case["sections"], case.get("scale", 1.0))
    shape = (sum(sizes),) if channels == 1 else (sum(sizes), channels)
    x = rng.standard_normal(shape).astype(np.float32)
    if complex_:
        x = (x + 1j * rng.standard_normal(shape)).astype(np.complex64)
    edges = np.cumsum([0, *sizes])
    blocks = [x[lo:hi] for lo, hi in zip(edges[:-1], edges[1:])]
    expected, sections = section_by_section(named_plugin, sos, blocks, channels, complex_)

    f = sfilter.Filter(sos=sos, channels=channels, axis=0)
    for block, want in zip(blocks, expected):
        got = f.process(block)
        assert got.shape == block.shape and got.dtype == block.dtype
        assert_same_bits(got, want)

    state = f.state
    assert state.frames == x.shape[0]
    assert state.complex_signal == complex_
    for after, (b, a, input_history, output_history, p, q) in zip(state.sections, sections):
        assert_same_bits(after.b, b)
        assert_same_bits(after.a, a)
        assert after.input_history.shape == np.asarray(input_history).shape
        assert_same_bits(after.input_history, np.asarray(input_history))
        assert_same_bits(after.output_history, np.asarray(output_history))
        assert (after.input_position, after.output_position) == (int(p), int(q))


@pytest.mark.parametrize("channels", [1, 2])
def test_blocks_of_4096_through_the_own_plugin_are_pipelined(rng, channels):
    sos = stable_sos(rng, 4, 1.0)
    shape = (4096,) if channels == 1 else (4096, channels)
    f = sfilter.Filter(sos=sos, channels=channels, axis=0)
    before = _host.pipelined_cascade_count()
    for _ in range(3):
        f.process(rng.standard_normal(shape).astype(np.float32))
    assert _host.pipelined_cascade_count() - before == 3


def test_sosfilt_in_two_calls_is_pipelined_and_matches(rng, named_plugin):
    sos = stable_sos(rng, 3, 1.0)
    x = rng.standard_normal(4000).astype(np.float32)
    before = _host.pipelined_cascade_count()
    first, state = sfilter.sosfilt(sos, x[:2000], return_state=True)
    second, state = sfilter.sosfilt(sos, x[2000:], state=state, return_state=True)
    assert _host.pipelined_cascade_count() - before == 2
    expected, sections = section_by_section(named_plugin, sos, [x[:2000], x[2000:]], 1, False)
    assert_same_bits(first, expected[0])
    assert_same_bits(second, expected[1])
    for after, (_, _, input_history, output_history, p, q) in zip(state.sections, sections):
        assert_same_bits(after.input_history, np.asarray(input_history))
        assert_same_bits(after.output_history, np.asarray(output_history))
        assert (after.input_position, after.output_position) == (int(p), int(q))


def test_an_unstable_cascade_still_warns_for_each_non_finite_block():
    sos = np.array([[1, 0, 0, 1, -2.5, 1.2]] * 3, np.float32)
    with pytest.warns(sfilter.StabilityWarning):
        f = sfilter.Filter(sos=sos)
    before = _host.pipelined_cascade_count()
    for _ in range(2):
        with pytest.warns(sfilter.NonFiniteOutputWarning):
            f.process(np.ones(4096, np.float32))
    assert _host.pipelined_cascade_count() - before == 2
