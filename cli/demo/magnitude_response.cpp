/*
 * Computes a filter's gain in decibels by evaluating numerator and denominator as polynomials on
 * the unit circle and dividing them, one frequency at a time and in the order given.
 */
#include "cli/demo/magnitude_response.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace sfilter::cli {
namespace {

// c[0] + c[1] z^-1 + ... at z^-1 = `inverseZ`, by Horner's rule from the top.
std::complex<double> polynomialAt(std::span<const float> c, std::complex<double> inverseZ) {
  std::complex<double> sum = 0.0;
  // For c = {1, 2, 3} the sum runs 3, 3x + 2, (3x + 2)x + 1; an empty c gives 0.
  for (auto k = c.rbegin(); k != c.rend(); ++k) sum = sum * inverseZ + static_cast<double>(*k);
  return sum;
}

}  // namespace

std::vector<double> magnitudeResponseDb(std::span<const float> b, std::span<const float> a,
                                        std::span<const double> frequencies, double sampleRate) {
  std::vector<double> decibels;
  decibels.reserve(frequencies.size());
  for (const double f : frequencies) {
    const std::complex<double> inverseZ = std::polar(1.0, -2.0 * std::numbers::pi * f / sampleRate);
    const double magnitude = std::abs(polynomialAt(b, inverseZ) / polynomialAt(a, inverseZ));
    decibels.push_back(20.0 * std::log10(magnitude));
  }
  return decibels;
}

}  // namespace sfilter::cli
