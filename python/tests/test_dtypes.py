"""What sfilter.call makes of NumPy data of other dtypes: rounded to the
nearest float32, or refused with strict=True when a value would change;
never a reinterpretation."""

import numpy as np
import pytest

import sfilter
from support import assert_same_result

B = np.array([0.5, 0.25, -0.125], np.float32)
A = np.array([1.0, -0.5], np.float32)
REST = dict(input_history=np.zeros(3, np.float32), output_history=np.zeros(1, np.float32),
            input_position=0, output_position=0)


def filtered(x, **kwargs):
    return sfilter.call(B, A, x, **REST, **kwargs)


EXACT = {
    "float16": np.array([1.5, -2.0, 65504.0, 6e-8], np.float16),
    "int8": np.array([-128, 0, 127], np.int8),
    "uint8": np.array([0, 255], np.uint8),
    "int16": np.array([-32768, 32767], np.int16),
    "uint16": np.array([0, 65535], np.uint16),
    "bool": np.array([True, False, True]),
    "int32 within 2**24": np.array([-(2**24), 2**24, 12345], np.int32),
    "int32 power of two": np.array([-(2**31), 2**30], np.int32),
    "int64 extremes": np.array([-(2**63), 2**62, 3 * 2**40], np.int64),
    "uint64 large power of two": np.array([2**63, 0], np.uint64),
    "float64 from float32": np.array([0.1, -3.4e38, 1e-45, -0.0, np.inf], np.float32).astype(np.float64),
    "float64 NaN with a payload": np.array([0x7FF8000000000123, 0], np.uint64).view(np.float64),
    "big-endian float32": np.array([0.1, -2.5], ">f4"),
    "Python list": [1, -2, 0.5],
}


@pytest.mark.parametrize("x", EXACT.values(), ids=EXACT.keys())
def test_exact_conversions_give_the_float32_result_even_when_strict(x):
    assert_same_result(filtered(x, strict=True), filtered(np.asarray(x).astype(np.float32)))


INEXACT = {
    "float64 0.1": np.array([1.0, 0.1]),
    "float64 overflowing float32": np.array([1e300]),
    "float64 below float32's subnormals": np.array([1e-50]),
    "int32 2**24 + 1": np.array([2**24 + 1], np.int32),
    "int64 2**62 + 1": np.array([2**62 + 1], np.int64),
    "uint64 maximum": np.array([2**64 - 1], np.uint64),
    "complex128 0.1j": np.array([1 + 0.1j]),
    "Python float": [0.1],
}


@pytest.mark.parametrize("x", INEXACT.values(), ids=INEXACT.keys())
def test_inexact_conversions_round_to_nearest_and_strict_refuses_them(x):
    target = np.complex64 if np.asarray(x).dtype.kind == "c" else np.float32
    with np.errstate(over="ignore"):
        rounded = np.asarray(x).astype(target)
    assert_same_result(filtered(x), filtered(rounded))
    with pytest.raises(TypeError, match=r"x\[\d+\] = .* would become .*strict=True"):
        filtered(x, strict=True)


def test_strict_names_the_first_value_that_would_change():
    with pytest.raises(TypeError, match=r"x\[2, 1\] = 0\.1, which would become 0\.100000001\)"):
        filtered(np.array([[1.0, 2.0], [0.5, 0.25], [3.0, 0.1], [0.3, 0.7]]), strict=True)
    with pytest.raises(TypeError, match=r"^b has dtype float64.*b\[1\] = 0\.1"):
        sfilter.call([0.5, 0.1], A, np.ones(3, np.float32), **REST, strict=True)


# The given value with every digit that tells it apart, the binary32 one with
# enough to show where it moved.
STRICT_VALUES = {
    "a float64 near 0.2": (np.float64(0.2), "0.2", "0.200000003"),
    "a float64 one ulp above 0.5": (np.nextafter(0.5, 1.0), "0.5000000000000001", "0.5"),
    "an int64 past 2^24": (np.int64(2**24 + 1), "16777217", "16777216"),
    "a complex128": (np.complex128(0.5 + 0.1j), "(0.5+0.1j)", "(0.5+0.100000001j)"),
}


@pytest.mark.parametrize("value, given, stored", STRICT_VALUES.values(), ids=STRICT_VALUES.keys())
def test_strict_shows_both_values_with_the_digits_that_tell_them_apart(value, given, stored):
    x = np.array([1, value], dtype=np.asarray(value).dtype)
    with pytest.raises(TypeError) as refused:
        filtered(x, strict=True)
    assert f"x[1] = {given}, which would become {stored});" in str(refused.value)


def test_complex_data_stays_complex():
    x = np.array([1 + 2j, 0.5 - 1j])
    result = filtered(x)
    assert result.y.dtype == np.complex64
    assert_same_result(result, filtered(x.astype(np.complex64)))
    assert filtered(np.array([1.0, 2.0])).y.dtype == np.float32


@pytest.mark.parametrize("x", [np.array(["1", "2"]), np.array([1, 2], dtype=object),
                               np.array([1, 2], dtype="datetime64[s]")], ids=["str", "object", "datetime"])
def test_non_numbers_are_refused(x):
    with pytest.raises(TypeError, match="real or complex numbers"):
        filtered(x)


POSITIONS = {
    "int": (2, None),
    "float": (2.0, None),
    "numpy int64": (np.int64(2), None),
    "numpy uint32": (np.uint32(2), None),
    "numpy float32": (np.float32(2), None),
    "0-d array": (np.array(2), None),
    "one-element array": (np.array([2.0]), None),
    "int beyond 2**53": (2**53 + 1, TypeError),
    "numpy int64 beyond 2**53": (np.int64(2**53 + 1), TypeError),
    "huge int": (10**400, TypeError),
    "complex": (2 + 0j, TypeError),
    "two values": (np.array([2.0, 3.0]), ValueError),
}


@pytest.mark.parametrize("position, error", POSITIONS.values(), ids=POSITIONS.keys())
def test_positions(position, error):
    x = np.arange(5, dtype=np.float32)
    history = np.arange(3, dtype=np.float32)
    args = (B, A, x, history, REST["output_history"])
    if error:
        with pytest.raises(error):
            sfilter.call(*args, position, 0)
    else:
        assert_same_result(sfilter.call(*args, position, 0), sfilter.call(*args, 2.0, 0))


@pytest.mark.parametrize("change", [dict(b=np.ones((2, 2), np.float32)), dict(x=np.ones((2, 2, 2), np.float32)),
                                    dict(input_history=np.zeros((3, 1, 1), np.float32))],
                         ids=["2-d b", "3-d signal", "3-d history"])
def test_shapes_beyond_what_the_filter_takes_are_refused(change):
    args = dict(b=B, a=A, x=np.ones(4, np.float32), **REST)
    args.update(change)
    with pytest.raises(ValueError, match="must be"):
        sfilter.call(**args)
