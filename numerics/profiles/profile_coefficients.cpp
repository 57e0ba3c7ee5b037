#include "numerics/profiles/profile_coefficients.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace profiles {
namespace {

// A row divided by its a0: b0, b1, b2, a1, a2 as scipy's signs have them.
struct Row {
  double b0, b1, b2, a1, a2;
};

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::vector<Row> rowsOf(const char* operation, std::span<const double> sos) {
  if (sos.empty() || sos.size() % 6 != 0) {
    throw std::invalid_argument(
        std::string(operation) + ": sos holds " + std::to_string(sos.size()) +
        " values; expected rows of 6 (b0, b1, b2, a0, a1, a2), at least one");
  }
  std::vector<Row> rows;
  for (std::size_t r = 0; r < sos.size() / 6; ++r) {
    const double* v = sos.data() + 6 * r;
    for (int k = 0; k < 6; ++k) {
      if (!std::isfinite(v[k])) {
        throw std::invalid_argument(std::string(operation) + ": sos row " + std::to_string(r) +
                                    " holds " + number(v[k]) + " at column " + std::to_string(k) +
                                    "; expected finite values");
      }
    }
    if (v[3] == 0) {
      throw std::invalid_argument(std::string(operation) + ": sos row " + std::to_string(r) +
                                  " has a0 = 0; expected a nonzero a0");
    }
    const double a0 = v[3];
    rows.push_back({v[0] / a0, v[1] / a0, v[2] / a0, v[4] / a0, v[5] / a0});
  }
  return rows;
}

const ProfileTraits& expect(const char* operation, Profile profile, Element element) {
  const ProfileTraits& traits = traitsOf(profile);
  if (traits.element != element) {
    const char* wanted = element == Element::binary32 ? "binary32"
                         : element == Element::q15    ? "q15"
                                                      : "q31";
    throw std::invalid_argument(std::string(operation) + ": profile \"" + std::string(traits.name) +
                                "\" does not take " + wanted + " coefficients");
  }
  return traits;
}

// The five values in the CMSIS order, the feedback negated as stored.
void negatedFive(const Row& row, double (&v)[5]) {
  v[0] = row.b0;
  v[1] = row.b1;
  v[2] = row.b2;
  v[3] = -row.a1;
  v[4] = -row.a2;
}

// arm_biquad_cascade_df1_mve_init_f32's generateCoefsFastBiquadF32, in
// binary32 with every operation rounded (-ffp-contract=off).
void heliumMatrix(float b0, float b1, float b2, float a1, float a2, float* m) {
  float c[4][8] = {
      {0, 0, 0, b0, b1, b2, a1, a2},
      {0, 0, b0, b1, b2, 0, a2, 0},
      {0, b0, b1, b2, 0, 0, 0, 0},
      {b0, b1, b2, 0, 0, 0, 0, 0},
  };
  for (int i = 0; i < 8; ++i) {
    c[1][i] += a1 * c[0][i];
    c[2][i] += a1 * c[1][i] + a2 * c[0][i];
    c[3][i] += a1 * c[2][i] + a2 * c[1][i];
    for (int l = 0; l < 4; ++l) m[4 * i + l] = c[l][i];
  }
}

// The product of two polynomials of degree 2 (p, q: coefficients of z⁰,
// z⁻¹, z⁻²), each coefficient summed in double.
void product(const double (&p)[3], const double (&q)[3], double (&r)[5]) {
  for (double& v : r) v = 0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i + j] += p[i] * q[j];
  }
}

template <class E>
FixedPointCoefficients<E> fixedCoefficients(const char* operation, Profile profile,
                                            std::span<const double> sos,
                                            std::optional<std::int32_t> postShift) {
  constexpr int F = std::is_same_v<E, std::int16_t> ? 15 : 31;
  const ProfileTraits& traits = expect(operation, profile, F == 15 ? Element::q15 : Element::q31);
  const std::vector<Row> rows = rowsOf(operation, sos);
  std::vector<double> values;  // the layout's values as real numbers
  for (const Row& row : rows) {
    double v[5];
    negatedFive(row, v);
    if constexpr (F == 15) {
      values.insert(values.end(), {v[0], 0.0, v[1], v[2], v[3], v[4]});
    } else {
      values.insert(values.end(), std::begin(v), std::end(v));
    }
  }
  const double highest = std::ldexp(1.0, F) - 1, lowest = -std::ldexp(1.0, F);
  const auto fits = [&](double v, std::int32_t shift) {
    const double q = std::round(std::ldexp(v, F - shift));
    return q >= lowest && q <= highest;
  };
  std::int32_t shift = 0;
  if (postShift) {
    shift = *postShift;
    if (shift < 0 || shift > traits.maximumPostShift) {
      throw std::invalid_argument(std::string(operation) + ": postShift is " +
                                  std::to_string(shift) + "; expected 0 to " +
                                  std::to_string(traits.maximumPostShift));
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!fits(values[i], shift)) {
        throw std::invalid_argument(
            std::string(operation) + ": coefficient " +
            std::to_string(i % traits.coefficientsPerStage) + " of stage " +
            std::to_string(i / traits.coefficientsPerStage) + " is " + number(values[i]) +
            " (divided by a0, feedback negated); at postShift " + std::to_string(shift) +
            " the coefficients must lie in [-" + number(std::ldexp(1.0, shift)) + ", " +
            number(std::ldexp(1.0, shift)) + ")");
      }
    }
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      while (!fits(values[i], shift)) {
        if (++shift > traits.maximumPostShift) {
          throw std::invalid_argument(
              std::string(operation) + ": coefficient " +
              std::to_string(i % traits.coefficientsPerStage) + " of stage " +
              std::to_string(i / traits.coefficientsPerStage) + " is " + number(values[i]) +
              "; no postShift up to " + std::to_string(traits.maximumPostShift) + " holds it");
        }
      }
    }
  }
  FixedPointCoefficients<E> result{{}, shift};
  for (double v : values)
    result.values.push_back(static_cast<E>(std::round(std::ldexp(v, F - shift))));
  return result;
}

template <class E>
std::vector<double> fixedSos(const char* operation, Profile profile, std::span<const E> values,
                             std::int32_t postShift) {
  constexpr int F = std::is_same_v<E, std::int16_t> ? 15 : 31;
  const ProfileTraits& traits = expect(operation, profile, F == 15 ? Element::q15 : Element::q31);
  const std::uint32_t C = traits.coefficientsPerStage;
  if (values.empty() || values.size() % C != 0) {
    throw std::invalid_argument(std::string(operation) + ": " + std::to_string(values.size()) +
                                " coefficients; profile \"" + std::string(traits.name) +
                                "\" takes " + std::to_string(C) + " per stage");
  }
  if (postShift < 0 || postShift > traits.maximumPostShift) {
    throw std::invalid_argument(std::string(operation) + ": postShift is " +
                                std::to_string(postShift) + "; expected 0 to " +
                                std::to_string(traits.maximumPostShift));
  }
  std::vector<double> sos;
  for (std::size_t s = 0; s < values.size() / C; ++s) {
    const E* v = values.data() + s * C;
    const auto real = [&](E q) { return std::ldexp(static_cast<double>(q), postShift - F); };
    const E b0 = v[0];
    const E* rest = F == 15 ? v + 2 : v + 1;  // skip the q15 pad
    sos.insert(sos.end(),
               {real(b0), real(rest[0]), real(rest[1]), 1.0, -real(rest[2]), -real(rest[3])});
  }
  return sos;
}

}  // namespace

std::vector<float> floatCoefficients(Profile profile, std::span<const double> sos) {
  const char* operation = "floatCoefficients";
  expect(operation, profile, Element::binary32);
  const std::vector<Row> rows = rowsOf(operation, sos);
  std::vector<float> out;
  const auto f = [](double v) { return static_cast<float>(v); };
  switch (profile) {
    case Profile::tiBiquadF32:
      for (const Row& r : rows)
        out.insert(out.end(), {f(r.b0), f(r.b1), f(r.b2), 1.0f, f(r.a1), f(r.a2)});
      break;
    case Profile::espBiquadF32:
      for (const Row& r : rows)
        out.insert(out.end(), {f(r.b0), f(r.b1), f(r.b2), f(r.a1), f(r.a2)});
      break;
    case Profile::cmsisDf1F32Helium:
      for (const Row& r : rows) {
        double v[5];
        negatedFive(r, v);
        float m[32];
        heliumMatrix(f(v[0]), f(v[1]), f(v[2]), f(v[3]), f(v[4]), m);
        out.insert(out.end(), std::begin(m), std::end(m));
      }
      break;
    case Profile::tiIirF32:
      for (std::size_t i = 0; i < rows.size(); i += 2) {
        const Row& p = rows[i];
        const Row q = i + 1 < rows.size() ? rows[i + 1] : Row{1, 0, 0, 0, 0};
        double hb[5], ha[5];
        product({p.b0, p.b1, p.b2}, {q.b0, q.b1, q.b2}, hb);
        product({1, p.a1, p.a2}, {1, q.a1, q.a2}, ha);
        for (double v : hb) out.push_back(f(v));
        out.push_back(1.0f);
        for (int j = 1; j < 5; ++j) out.push_back(f(ha[j]));
      }
      break;
    default:  // the CMSIS five, feedback negated
      for (const Row& r : rows) {
        double v[5];
        negatedFive(r, v);
        for (double x : v) out.push_back(f(x));
      }
      break;
  }
  return out;
}

FixedPointCoefficients<std::int16_t> q15Coefficients(Profile profile, std::span<const double> sos,
                                                     std::optional<std::int32_t> postShift) {
  return fixedCoefficients<std::int16_t>("q15Coefficients", profile, sos, postShift);
}
FixedPointCoefficients<std::int32_t> q31Coefficients(Profile profile, std::span<const double> sos,
                                                     std::optional<std::int32_t> postShift) {
  return fixedCoefficients<std::int32_t>("q31Coefficients", profile, sos, postShift);
}

std::vector<double> sosOf(Profile profile, std::span<const float> c) {
  const char* operation = "sosOf";
  const ProfileTraits& traits = expect(operation, profile, Element::binary32);
  if (profile == Profile::tiIirF32) {
    throw std::invalid_argument(
        std::string(operation) + ": profile \"" + std::string(traits.name) +
        "\" has sections of order 4, which do not split back into sos rows");
  }
  const std::uint32_t C = traits.coefficientsPerStage;
  if (c.empty() || c.size() % C != 0) {
    throw std::invalid_argument(std::string(operation) + ": " + std::to_string(c.size()) +
                                " coefficients; profile \"" + std::string(traits.name) +
                                "\" takes " + std::to_string(C) + " per stage");
  }
  std::vector<double> sos;
  for (std::size_t s = 0; s < c.size() / C; ++s) {
    const float* v = c.data() + s * C;
    switch (profile) {
      case Profile::tiBiquadF32: sos.insert(sos.end(), {v[0], v[1], v[2], 1.0, v[4], v[5]}); break;
      case Profile::espBiquadF32: sos.insert(sos.end(), {v[0], v[1], v[2], 1.0, v[3], v[4]}); break;
      case Profile::cmsisDf1F32Helium:
        sos.insert(sos.end(), {v[12], v[16], v[20], 1.0, -double{v[24]}, -double{v[28]}});
        break;
      default: sos.insert(sos.end(), {v[0], v[1], v[2], 1.0, -double{v[3]}, -double{v[4]}}); break;
    }
  }
  return sos;
}

std::vector<double> sosOf(Profile profile, std::span<const std::int16_t> coefficients,
                          std::int32_t postShift) {
  return fixedSos<std::int16_t>("sosOf", profile, coefficients, postShift);
}
std::vector<double> sosOf(Profile profile, std::span<const std::int32_t> coefficients,
                          std::int32_t postShift) {
  return fixedSos<std::int32_t>("sosOf", profile, coefficients, postShift);
}

}  // namespace profiles
