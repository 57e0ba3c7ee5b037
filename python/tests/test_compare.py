"""sfilter.compare on crafted pairs, and `sfilter compare` on the same pairs
saved as NPY files: both must report the same facts (--json) and print the
same text."""

import json
import subprocess

import numpy as np
import pytest

import sfilter


def f32(*bits):
    return np.array(bits, np.uint32).view(np.float32)


BASE = np.arange(1, 13, dtype=np.float32).reshape(6, 2) / 7


def changed(x, frame, channel, bits):
    y = x.copy()
    y.view(np.uint32)[frame, channel] = bits
    return y


def next_up(x, frame, channel, steps=1):
    y = x.copy()
    y.view(np.uint32)[frame, channel] += steps
    return y


ONE = 0x3F800000
CASES = {
    "identical": (BASE, BASE, {}, dict(identical=True, passed=True, differing_values=0,
                                       first_difference=None)),
    "one ulp apart": (BASE, next_up(BASE, 2, 1), {},
                      dict(identical=False, passed=False, differing_values=1, largest_ulp=1,
                           differing_per_channel=[0, 1],
                           ulp_histogram=[{"from": 1, "to": 1, "count": 1}],
                           first_difference=dict(frame=2, channel=1, kind="ulp", ulp=1))),
    "+0 against -0": (f32(0x00000000), f32(0x80000000), {},
                      dict(largest_ulp=1, first_difference=dict(kind="ulp", ulp=1))),
    "largest finite against inf": (f32(0x7F7FFFFF), f32(0x7F800000), {}, dict(largest_ulp=1)),
    "1 against -1": (f32(ONE), f32(0xBF800000), {},
                     dict(largest_ulp=0x7F000001,
                          ulp_histogram=[{"from": 1 << 30, "to": (1 << 31) - 1, "count": 1}])),
    "NaN payloads": (f32(ONE, 0x7FC00000), f32(ONE, 0x7FC00001), {},
                     dict(passed=False, nan_payloads_differ=1, nan_against_number=0,
                          largest_ulp=0, ulp_histogram=[],
                          first_difference=dict(frame=1, kind="nan_payload", ulp=None))),
    "NaN payloads, any NaN": (f32(0xFFC00000), f32(0x7FC00001), {"any_nan": True},
                              dict(identical=True, passed=True, nan_payloads_differ=0)),
    "NaN against a number": (f32(0x7FC00000, ONE), f32(ONE, ONE), {"any_nan": True},
                             dict(passed=False, nan_against_number=1,
                                  first_difference=dict(frame=0, kind="nan_against_number"))),
    "within max ulp": (BASE, next_up(next_up(BASE, 0, 0, 2), 5, 1), {"max_ulp": 2},
                       dict(identical=False, passed=True, differing_values=2, largest_ulp=2,
                            ulp_histogram=[{"from": 1, "to": 1, "count": 1},
                                           {"from": 2, "to": 3, "count": 1}])),
    "beyond max ulp": (BASE, next_up(BASE, 0, 0, 3), {"max_ulp": 2},
                       dict(passed=False, largest_ulp=3)),
    "first difference in the last frame": (BASE, next_up(BASE, 5, 1, 4), {},
                                           dict(first_difference=dict(frame=5, channel=1, ulp=4))),
    "first difference is frame-major": (BASE, next_up(next_up(BASE, 3, 0), 1, 1), {},
                                        dict(first_difference=dict(frame=1, channel=1))),
    "b shorter": (BASE, BASE[:4], {},
                  dict(identical=False, passed=False, same_shape=False, frames_compared=4,
                       differing_values=0, b={"frames": 4, "channels": 2, "complex": False})),
    "other channel counts": (BASE, BASE[:, :1], {},
                             dict(passed=False, same_shape=False, frames_compared=0,
                                  differing_per_channel=[])),
    "complex against real": (BASE.astype(np.complex64), BASE, {},
                             dict(passed=False, frames_compared=0)),
    "imaginary part differs": (np.array([[1 + 2j, 3 + 4j]], np.complex64),
                               np.array([[1 + 2j, 3 + 4.000001j]], np.complex64), {},
                               dict(differing_per_channel=[0, 1],
                                    first_difference=dict(channel=1, part="imag"))),
    # Values the text writes in its other forms: a subnormal, a whole
    # number past 2**24, a negative NaN, infinity.
    "a subnormal against a large number": (f32(0x00000001, 0x4CBEBC21), f32(0x4CBEBC20, 0x4CBEBC21), {},
                                           dict(largest_ulp=0x4CBEBC1F)),
    "a negative NaN against infinity": (f32(ONE, 0xFFC00001), f32(ONE, 0x7F800000), {},
                                        dict(nan_against_number=1, largest_ulp=0)),
}


def expect(facts: dict, expected: dict):
    for key, want in expected.items():
        if isinstance(want, dict) and facts[key] is not None:
            expect(facts[key], want)
        else:
            assert facts[key] == want, (key, facts[key], want)


@pytest.mark.parametrize("name", CASES)
def test_compare_reports_the_facts_of_crafted_pairs(name):
    a, b, options, expected = CASES[name]
    expect(sfilter.compare(a, b, **options).to_dict(), expected)


def cli_facts(cli, tmp_path, a, b, options):
    np.save(tmp_path / "a.npy", a)
    np.save(tmp_path / "b.npy", b)
    args = [str(cli), "compare", "--json"]
    if options.get("any_nan"):
        args.append("--any-nan")
    if "max_ulp" in options:
        args += ["--max-ulp", str(options["max_ulp"])]
    run = subprocess.run(args + [str(tmp_path / "a.npy"), str(tmp_path / "b.npy")],
                         capture_output=True, text=True)
    facts = json.loads(run.stdout)
    return run.returncode, facts


def without_names(facts):
    facts = json.loads(json.dumps(facts))
    for side in ("a", "b"):
        facts[side].pop("file", None)
        if facts["first_difference"]:
            facts["first_difference"][side].pop("value", None)
    return facts


@pytest.mark.parametrize("name", CASES)
def test_the_program_reports_the_same_facts(cli, tmp_path, name):
    a, b, options, _ = CASES[name]
    code, facts = cli_facts(cli, tmp_path, a, b, options)
    result = sfilter.compare(a, b, **options)
    assert without_names(facts) == without_names(result.to_dict())
    assert code == (0 if result.passed else 1)


def cli_text(cli, tmp_path, a, b, options, names=("a", "b")):
    """What `sfilter compare` prints for a and b saved under `names` (NPY
    files, named without an extension when the names have none)."""
    for name, signal in zip(names, (a, b)):
        with open(tmp_path / name, "wb") as file:
            np.save(file, signal)
    args = [str(cli), "compare", "--input-format", "npy"]
    if options.get("any_nan"):
        args.append("--any-nan")
    if "max_ulp" in options:
        args += ["--max-ulp", str(options["max_ulp"])]
    run = subprocess.run(args + list(names), capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode in (0, 1), run.stderr
    return run.stdout


@pytest.mark.parametrize("name", CASES)
def test_the_text_is_what_the_program_prints(cli, tmp_path, name):
    a, b, options, _ = CASES[name]
    assert str(sfilter.compare(a, b, **options)) == cli_text(cli, tmp_path, a, b, options)


def test_the_text_names_the_signals_as_asked(cli, tmp_path):
    device = next_up(BASE, 1, 0)
    names = ("reference.npy", "device output.npy")
    text = str(sfilter.compare(BASE, device, names=names))
    assert text == cli_text(cli, tmp_path, BASE, device, {}, names)
    assert " in reference.npy, " in text and " in device output.npy; " in text


def test_axis_compares_channels_by_samples_as_channels(cli, tmp_path):
    # BASE is frames x channels; the same signals as channels x samples.
    device = next_up(BASE, 4, 1, 3)
    by_frames = sfilter.compare(BASE, device)
    by_channels = sfilter.compare(BASE.T, device.T, axis=-1)
    assert by_channels.to_dict() == by_frames.to_dict()
    assert str(by_channels) == str(by_frames) == cli_text(cli, tmp_path, BASE, device, {})
    assert (by_channels.first.frame, by_channels.first.channel) == (4, 1)
    # Transposed without axis=, the channels would be the samples.
    assert sfilter.compare(BASE.T, device.T).a_shape == (2, 6)


def test_axis_takes_the_other_axes_as_channels_in_c_order():
    x = np.arange(30, dtype=np.float32).reshape(2, 3, 5)
    y = x.copy()
    y.view(np.uint32)[1, 2, 4] += 1
    result = sfilter.compare(x, y, axis=-1)
    assert (result.a_shape, result.first.frame, result.first.channel) == ((5, 6), 4, 5)
    result = sfilter.compare(x, y, axis=1)
    assert (result.a_shape, result.first.frame, result.first.channel) == ((3, 10), 2, 9)


def test_difference_names_both_values():
    d = sfilter.compare(f32(0x3DCCCCCD), f32(0x3DCCCCCE)).first
    assert (d.a_bits, d.b_bits) == (0x3DCCCCCD, 0x3DCCCCCE)
    assert d.a == np.float32(0.1) and d.b == np.nextafter(np.float32(0.1), np.float32(1))


def test_refuses_what_is_not_a_signal():
    with pytest.raises(ValueError, match="single number"):
        sfilter.compare(np.float32(1), np.float32(1))
    with pytest.raises(ValueError, match=r"axis=2 is not an axis of a, whose shape is \(6, 2\)"):
        sfilter.compare(BASE, BASE, axis=2)
    with pytest.raises(TypeError, match="names must be two strings"):
        sfilter.compare(BASE, BASE, names="ab")
    with pytest.raises(TypeError, match="exactly"):
        sfilter.compare(np.array([0.1]), np.array([0.1], np.float32))
    with pytest.raises(ValueError, match="max_ulp"):
        sfilter.compare(BASE, BASE, max_ulp=-1)
    with pytest.raises(TypeError, match="truth value"):
        bool(sfilter.compare(BASE, BASE))


# The program's forms of a value, as it prints them: fixed or scientific,
# whichever is shorter (fixed on a tie), a long whole number exactly.
VALUE_TEXTS = [
    (0x3DCCCCCD, "0.1", "0x1.99999ap-4"),
    (0x3A83126F, "0.001", "0x1.0624dep-10"),
    (0x38D1B717, "1e-04", "0x1.a36e2ep-14"),
    (0x447A0000, "1000", "0x1.f4p+9"),
    (0x49742400, "1e+06", "0x1.e848p+19"),
    (0x4CBEBC21, "100000008", "0x1.7d7842p+26"),
    (0x7F7FFFFF, "3.4028235e+38", "0x1.fffffep+127"),
    (0x00800000, "1.1754944e-38", "0x1p-126"),
    (0x00000001, "1e-45", "0x0.000002p-126"),
    (0x80000000, "-0", "-0x0p+0"),
    (0xFF800000, "-inf", "-inf"),
    (0xFFC00000, "-nan", "-nan"),
]


@pytest.mark.parametrize("bits, decimal, hexadecimal", VALUE_TEXTS,
                         ids=[f"0x{bits:08x}" for bits, _, _ in VALUE_TEXTS])
def test_values_are_written_as_the_program_writes_them(bits, decimal, hexadecimal):
    other = 0x3F800000 if bits != 0x3F800000 else 0
    text = str(sfilter.compare(f32(bits), f32(other)))
    assert f": {decimal} ({hexadecimal}, 0x{bits:08x}) in a," in text, text


def test_any_nan_never_calls_nans_of_other_payloads_the_same_bits():
    result = sfilter.compare(f32(0xFFC00000, 0x3F800000), f32(0x7FC00001, 0x3F800000), any_nan=True)
    assert (result.identical, result.passed, result.nan_payloads_ignored) == (True, True, 1)
    assert str(result) == ("identical with any NaN as any NaN: a and b, 2 frames x 1 channel; every "
                           "value the same bit for bit but 1 NaN, which differs from the other's "
                           "only in payload\n")
