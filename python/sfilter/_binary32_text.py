"""One binary32 value as text, in the forms the command-line program prints it.

Each function takes the value's bit pattern and gives, character for
character, what the program's own text functions give, so that a report
made here reads exactly as the program's.
"""

from __future__ import annotations

import numpy as np

_SIGN = 0x80000000
_EXPONENT = 0x7F800000
_FRACTION = 0x007FFFFF


def bit_pattern(bits: int) -> str:
    """"0x3dcccccd": "0x" and exactly eight hex digits."""
    return f"0x{bits:08x}"


def _special(bits: int) -> str | None:
    """"inf", "-inf", "nan" or "-nan" (a NaN keeps its sign bit), else None."""
    if bits & _EXPONENT != _EXPONENT:
        return None
    sign = "-" if bits & _SIGN else ""
    return sign + ("nan" if bits & _FRACTION else "inf")


def shortest_decimal(bits: int) -> str:
    """"0.1", "-0", "1e+10", "inf": the fewest characters that read back to the
    value, written fixed ("123.5") or scientific ("1.5e-07"), whichever is
    shorter, fixed on a tie; a fixed whole number is written exactly."""
    special = _special(bits)
    if special is not None:
        return special
    sign = "-" if bits & _SIGN else ""
    if bits & ~_SIGN & 0xFFFFFFFF == 0:
        return sign + "0"
    value = np.uint32(bits).view(np.float32)
    # The shortest digits that read back to the value (the nearest of them
    # to it when several are as short), as d.ddde+XX.
    scientific = np.format_float_scientific(abs(value), unique=True, trim="-")
    mantissa, exponent_text = scientific.split("e")
    digits = mantissa.replace(".", "")
    exponent = int(exponent_text)
    n = len(digits)
    scientific = (digits[0] + ("." + digits[1:] if n > 1 else "") + "e"
                  + ("-" if exponent < 0 else "+") + f"{abs(exponent):02d}")
    if exponent < 0:
        fixed = "0." + "0" * (-exponent - 1) + digits
    elif exponent < n - 1:
        fixed = digits[:exponent + 1] + "." + digits[exponent + 1:]
    else:
        # As many digits either way; of those the value itself is the nearest.
        fixed = str(int(abs(value)))
    return sign + (fixed if len(fixed) <= len(scientific) else scientific)


def hex_float(bits: int) -> str:
    """"0x1.99999ap-4", "-0x0p+0", "0x0.000002p-126" (a subnormal), "inf"."""
    special = _special(bits)
    if special is not None:
        return special
    sign = "-" if bits & _SIGN else ""
    biased = (bits & _EXPONENT) >> 23
    fraction = bits & _FRACTION
    if biased == 0 and fraction == 0:
        return sign + "0x0p+0"
    lead, exponent = (1, biased - 127) if biased else (0, -126)
    # 23 fraction bits, shifted to fill six hex digits; trailing zeros go.
    hexits = f"{fraction << 1:06x}".rstrip("0")
    return (f"{sign}0x{lead}" + ("." + hexits if hexits else "")
            + "p" + ("-" if exponent < 0 else "+") + str(abs(exponent)))
