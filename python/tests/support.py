"""Helpers the tests share: random filter inputs and bitwise comparison."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

# Which of b, a, x, the input history and the output history are complex,
# one entry per kernel the plug-in selects.
KERNELS = {
    "real": dict(),
    "complex output history": dict(output_history=True),
    "complex signal": dict(x=True),
    "complex b, real signal": dict(b=True),
    "complex b and signal": dict(b=True, x=True),
}


def _values(rng: np.random.Generator, shape, complex_: bool, scale: float = 1.0, specials: float = 0.0):
    def part():
        v = (rng.standard_normal(shape) * scale).astype(np.float32)
        if specials:
            pick = rng.random(shape) < specials
            choices = np.array([np.nan, np.inf, -np.inf, -0.0, 1e-40, -1e-42, 3e38], np.float32)
            v[pick] = rng.choice(choices, size=int(pick.sum()))
        return v

    if not complex_:
        return part()
    z = np.empty(shape, np.complex64)
    z.real, z.imag = part(), part()
    return z


@dataclass
class Inputs:
    b: np.ndarray
    a: np.ndarray
    x: np.ndarray
    input_history: np.ndarray
    output_history: np.ndarray
    input_position: float
    output_position: float

    def args(self):
        return (self.b, self.a, self.x, self.input_history, self.output_history,
                self.input_position, self.output_position)


def random_inputs(rng, *, nb=4, na=3, samples=37, channels=3, extra_rows=0, input_position=0,
                  output_position=0, specials=0.0, b=False, a=False, x=False,
                  input_history=False, output_history=False) -> Inputs:
    """Inputs of one call; the flags say which are complex. a[0] = 1.5, the
    rest of a small enough that most outputs stay finite."""
    coefficients_a = _values(rng, na, a, scale=0.3)
    coefficients_a[0] = 1.5
    return Inputs(
        _values(rng, nb, b),
        coefficients_a,
        _values(rng, (samples, channels), x, specials=specials),
        _values(rng, (nb + extra_rows, channels), input_history),
        _values(rng, (na - 1 + extra_rows, channels), output_history),
        input_position,
        output_position,
    )


def bits(array: np.ndarray) -> np.ndarray:
    """The float32 parts of an array as uint32, every NaN as one pattern."""
    array = np.asarray(array)
    parts = np.stack([array.real, array.imag], -1) if array.dtype == np.complex64 else array
    assert parts.dtype == np.float32, array.dtype
    out = parts.view(np.uint32).copy()
    out[np.isnan(parts)] = 0x7FC00000
    return out


def assert_same_bits(actual, expected) -> None:
    actual, expected = np.asarray(actual), np.asarray(expected)
    assert actual.dtype == expected.dtype, (actual.dtype, expected.dtype)
    assert actual.shape == expected.shape, (actual.shape, expected.shape)
    differ = np.flatnonzero(bits(actual) != bits(expected))
    assert differ.size == 0, f"{differ.size} values differ, first at flat index {differ[0]}"


def assert_same_result(actual, expected) -> None:
    """Two call results (or states) alike: arrays bit for bit, positions equal."""
    for got, want in zip(actual, expected, strict=True):
        if isinstance(want, np.ndarray):
            assert_same_bits(got, want)
        else:
            assert got == want
