"""sfilter.call: the plug-in's results through NumPy, shapes and layouts, refusals."""

import gc
import subprocess
from dataclasses import replace
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import sfilter
from support import KERNELS, assert_same_bits, assert_same_result, random_inputs


@pytest.mark.parametrize("complexity", KERNELS.values(), ids=KERNELS.keys())
def test_matches_the_command_line_program(cli, tmp_path, rng, complexity):
    # Positions mid-history, longer histories than needed, NaN, infinities,
    # signed zeros and subnormals in the signal: the front end must hand the
    # plug-in exactly what the program reads from the files.
    inputs = random_inputs(rng, nb=5, na=4, samples=41, channels=3, extra_rows=2,
                           input_position=3, output_position=1, specials=0.05, **complexity)
    files = []
    for k, value in enumerate(inputs.args()):
        files.append(tmp_path / f"in{k}.npy")
        np.save(files[-1], np.asarray(value, np.float64) if k >= 5 else value)
    out = tmp_path / "out"
    subprocess.run([str(cli), "call", "--out", str(out), *map(str, files)], check=True,
                   capture_output=True)
    expected = [np.load(out / f"out{k}.npy") for k in range(5)]

    result = sfilter.call(*inputs.args())

    for k in range(3):
        assert_same_bits(result[k], expected[k])
    assert result.input_position == expected[3].item()
    assert result.output_position == expected[4].item()
    assert result.y.dtype == (np.complex64 if complexity else np.float32)


def test_refusal_from_the_command_line_program_is_the_same(cli, tmp_path, rng):
    inputs = random_inputs(rng, nb=4)
    inputs.input_history = inputs.input_history[:2]
    files = []
    for k, value in enumerate(inputs.args()):
        files.append(tmp_path / f"in{k}.npy")
        np.save(files[-1], np.asarray(value, np.float64) if k >= 5 else value)
    run = subprocess.run([str(cli), "call", "--out", str(tmp_path / "out"), *map(str, files)],
                         capture_output=True, text=True)
    assert run.returncode == 1
    with pytest.raises(sfilter.CallRefused) as refused:
        sfilter.call(*inputs.args())
    assert refused.value.message in run.stderr


def _layouts(x):
    """The same values in other memory layouts."""
    doubled = np.zeros((x.shape[0] * 2, x.shape[1] * 3), x.dtype)
    doubled[::2, ::3] = x
    return {
        "C order": np.ascontiguousarray(x),
        "Fortran order": np.asfortranarray(x),
        "strided view": doubled[::2, ::3],
        "reversed view": np.ascontiguousarray(x[::-1, ::-1])[::-1, ::-1],
        "transposed view": np.ascontiguousarray(x.T).T,
    }


@pytest.mark.parametrize("layout", _layouts(np.zeros((1, 1))).keys())
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_memory_layout_does_not_change_the_result(rng, layout, complex_):
    # Channels are columns whatever the strides: a C-order (samples,
    # channels) array is samples x channels to the plug-in.
    inputs = random_inputs(rng, channels=4, x=complex_, input_history=complex_)
    expected = sfilter.call(*inputs.args())
    # Each channel on its own gives that channel's column.
    for c in range(4):
        alone = sfilter.call(inputs.b, inputs.a, inputs.x[:, c], inputs.input_history[:, c],
                             inputs.output_history[:, c], 0, 0)
        assert_same_bits(alone.y, expected.y[:, c])
    inputs.x = _layouts(inputs.x)[layout]
    inputs.input_history = _layouts(inputs.input_history)[layout]
    assert_same_result(sfilter.call(*inputs.args()), expected)


def test_shapes_follow_the_inputs(rng):
    one = random_inputs(rng, channels=1, extra_rows=1)
    result = sfilter.call(one.b, one.a, one.x[:, 0], one.input_history[:, 0], one.output_history[:, 0], 0, 0)
    assert [r.shape for r in result[:3]] == [(37,), (5,), (3,)]
    assert type(result.input_position) is int and type(result.output_position) is int
    two = sfilter.call(*random_inputs(rng, channels=2).args())
    assert [r.shape for r in two[:3]] == [(37, 2), (4, 2), (2, 2)]


def test_outputs_outlive_later_calls(rng):
    # Real outputs are the host's arrays handed to NumPy: they must stay
    # valid, and writable, however many calls and collections follow.
    inputs = random_inputs(rng)
    first = sfilter.call(*inputs.args())
    kept = [np.array(r, copy=True) for r in first[:3]]
    for _ in range(50):
        sfilter.call(*inputs.args())
    gc.collect()
    for got, want in zip(first[:3], kept):
        assert_same_bits(got, want)
    first.y[0, 0] = 7.0
    assert first.y[0, 0] == 7.0


def test_calls_from_several_threads_agree(rng):
    cases = [random_inputs(rng, samples=2000, channels=2, **complexity)
             for complexity in KERNELS.values() for _ in range(4)]
    expected = [sfilter.call(*case.args()) for case in cases]
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda case: sfilter.call(*case.args()), cases * 3))
    for k, result in enumerate(results):
        assert_same_result(result, expected[k % len(cases)])


def _short_input_history(i):
    i.input_history = i.input_history[:3]


def _short_output_history(i):
    i.output_history = i.output_history[:1]


def _input_position(i):
    i.input_position = 4


def _output_position(i):
    i.output_position = -1


def _empty_b(i):
    i.b = i.b[:0]


def _empty_a(i):
    i.a = i.a[:0]


def _too_few_history_channels(i):
    i.input_history = i.input_history[:, :1]


REFUSALS = {
    "input history shorter than b": (_short_input_history, "sfilter:inputHistoryRows", "input 3"),
    "output history shorter than a": (_short_output_history, "sfilter:outputHistoryRows", "input 4"),
    "input position past the history": (_input_position, "sfilter:inputPosition", "input 5"),
    "negative output position": (_output_position, "sfilter:outputPosition", "input 6"),
    "empty b": (_empty_b, "sfilter:emptyCoefficients", "input 0"),
    "empty a": (_empty_a, "sfilter:emptyCoefficients", "input 1"),
    "history for fewer channels": (_too_few_history_channels, "sfilter:shortHistory", "input 3"),
}


@pytest.mark.parametrize("change, identifier, names", REFUSALS.values(), ids=REFUSALS.keys())
def test_refused_calls_raise_value_error(rng, change, identifier, names):
    inputs = random_inputs(rng, nb=4, na=3, channels=2)
    change(inputs)
    with pytest.raises(ValueError) as refused:
        sfilter.call(*inputs.args())
    assert isinstance(refused.value, sfilter.CallRefused)
    assert refused.value.identifier == identifier
    assert names in refused.value.message
    assert identifier in str(refused.value) and refused.value.message in str(refused.value)


@pytest.mark.parametrize("bad", [np.array([1.0], ">f4"), np.array([1.0], np.float16), [1.0]],
                         ids=["big-endian", "float16", "list"])
def test_the_native_module_refuses_what_it_would_have_to_reinterpret(bad):
    from sfilter._plugin import plugin

    with pytest.raises(TypeError):
        plugin().call([bad] * 7, 5)


def test_a_plugin_that_cannot_be_loaded_raises_os_error(tmp_path):
    with pytest.raises(OSError, match="cannot load"):
        sfilter._host.Plugin(tmp_path / "missing.so")


@pytest.mark.parametrize("count", [-1, 6, 2**31 - 1])
def test_output_counts_beyond_the_plugins_five_are_refused(count):
    from sfilter import _plugin

    with pytest.raises(ValueError, match="output_count must be 0 to 5"):
        _plugin.plugin().call([], count)


def _one_channel(inputs):
    return replace(inputs, x=inputs.x[:, 0], input_history=inputs.input_history[:, 0],
                   output_history=inputs.output_history[:, 0])


def _misaligned(inputs):
    # Float32 values at an odd address: copied in, not read in place.
    raw = np.zeros(inputs.x.nbytes + 1, np.uint8)
    x = raw[1:].view(np.float32).reshape(inputs.x.shape, order="F")
    x[...] = inputs.x
    assert not x.flags.aligned
    return replace(inputs, x=x)


def _broadcast_histories(inputs):
    # One column for every channel (stride 0): copied in, not read in place.
    return replace(inputs, input_history=np.broadcast_to(inputs.input_history[:, :1],
                                                         inputs.input_history.shape),
                   output_history=np.broadcast_to(inputs.output_history[:, :1],
                                                  inputs.output_history.shape))


@pytest.mark.parametrize("make", [
    lambda rng: random_inputs(rng, input_position=2, output_position=1.0),
    lambda rng: _one_channel(random_inputs(rng, channels=1, input_position=1)),
    lambda rng: random_inputs(rng, x=True, output_history=True, extra_rows=1, input_position=4),
    lambda rng: random_inputs(rng, samples=0),
    lambda rng: replace(random_inputs(rng, samples=40), x=random_inputs(rng, samples=80).x[::2]),
    lambda rng: replace(random_inputs(rng), x=np.asfortranarray(random_inputs(rng).x)),
    lambda rng: _misaligned(random_inputs(rng, channels=1)),
    lambda rng: _broadcast_histories(random_inputs(rng, channels=4)),
    lambda rng: _one_channel(random_inputs(rng, samples=2000, channels=1)),
], ids=["2-d", "1-d", "complex", "no samples", "strided", "Fortran", "misaligned", "broadcast",
        "long"])
def test_inputs_passed_as_they_are_give_what_converted_ones_give(rng, make):
    # float32/complex64 arrays with Python-number positions take the native
    # module's direct path; NumPy-scalar positions take the Python layer's.
    inputs = make(rng)
    direct = sfilter.call(*inputs.args())
    converted = sfilter.call(*inputs.args()[:5], np.float64(inputs.input_position),
                             np.int64(inputs.output_position))
    assert type(direct) is sfilter.CallResult
    assert_same_result(direct, converted)
    assert [type(v) for v in direct[3:]] == [int, int]
    assert direct.y.shape == inputs.x.shape
    assert direct.input_history.shape == inputs.input_history.shape


def test_the_native_cascade_stops_at_the_first_section_it_cannot_pass_on(rng):
    from sfilter._call import cascade_call

    first, second = random_inputs(rng, channels=2), random_inputs(rng, channels=2, input_position=1)
    sections = [(s.b, s.a, s.input_history, s.output_history, s.input_position, s.output_position)
                for s in (first, second)]
    one = sfilter.call(*first.args())
    two = sfilter.call(second.b, second.a, one.y, *second.args()[3:])
    y, after = cascade_call()(sections, first.x)
    assert_same_bits(y, two.y)
    for got, (b, a), want in zip(after, [(first.b, first.a), (second.b, second.a)], [one, two],
                                 strict=True):
        assert got[0] is b and got[1] is a
        assert_same_result(got[2:], want[1:])
    # What the plain call would refuse to pass on: a float64 history, a numpy
    # position, something other than a section, a signal too long.
    stoppers = [sections[1][:2] + (second.input_history.astype(np.float64),) + sections[1][3:],
                sections[1][:4] + (np.int64(1), 0), sections[1][:5], list(sections[1])]
    for stopper in stoppers:
        y, after = cascade_call()([sections[0], stopper], first.x)
        assert len(after) == 1
        assert_same_bits(y, one.y)
    # Longer than one block: the split rule cuts it, and the Python path plans it.
    long = np.zeros((70000, 2), np.float32)
    y, after = cascade_call()(sections, long)
    assert y is long and after == []
    with pytest.raises(sfilter.CallRefused):
        cascade_call()([sections[0], sections[1][:4] + (7, 0)], first.x)
    with pytest.raises(TypeError, match="plugin must be an sfilter._host.Plugin"):
        sfilter._host.native_caller(len, sfilter.CallResult)


# The one rule every entry asks: native paths only for one thread (or the
# choice left to the call) and fewer samples than a split call takes.
PLANS = {
    "left to choose, small": (dict(workers=None, samples=64), "plain"),
    "one thread, not yet converted": (dict(workers=1), "plain"),
    "from rest, output only": (dict(workers=None, samples=64, output_only=True), "short"),
    "several sections": (dict(workers=1, samples=64, sections=3, output_only=True), "cascade"),
    "sections not known yet": (dict(workers=1, samples=64, sections=0), "cascade"),
    "just below the split size": (dict(workers=None, samples=8191), "plain"),
    "the split size": (dict(workers=None, samples=8192, output_only=True), "split"),
    "threads asked for": (dict(workers=2, samples=64), "split"),
    "every core asked for": (dict(workers=-1, samples=64, sections=2), "split"),
}


@pytest.mark.parametrize("arguments, path", PLANS.values(), ids=PLANS.keys())
def test_the_planner_sends_each_call_its_way(arguments, path):
    from sfilter._paths import plan

    assert plan(**arguments) == path


# The split rule's one test of a call's size, made in the native module
# before any planning: a call it keeps whole on one thread is made there
# with the threads left to choose exactly as with one thread, past the
# planner's sample count too; one it cuts goes on to the Python planner.
SIZES = {
    "16 channels x 1024 samples": (dict(samples=1024, channels=16), True),
    "256 channels x 1024 samples of a short filter": (dict(nb=2, na=2, samples=1024, channels=256),
                                                      True),
    "more rows than one block": (dict(samples=8193, channels=16), False),
    "work for a second thread": (dict(nb=9, na=9, samples=1024, channels=256), False),
}


@pytest.mark.parametrize("shape, whole", SIZES.values(), ids=SIZES.keys())
def test_a_call_the_rule_keeps_whole_takes_the_one_thread_path(rng, monkeypatch, shape, whole):
    import sfilter._call

    inputs = random_inputs(rng, **shape)
    expected = sfilter.call(*inputs.args(), workers=1)
    assert (sfilter._call.native_call()(*inputs.args()) is not None) == whole
    planned = []
    converted = sfilter._call.call_converted
    monkeypatch.setattr(sfilter._call, "call_converted",
                        lambda *args, **kwargs: planned.append(1) or converted(*args, **kwargs))
    for workers in (None, 1):
        planned.clear()
        assert_same_result(sfilter.call(*inputs.args(), workers=workers), expected)
        assert bool(planned) != whole, workers
