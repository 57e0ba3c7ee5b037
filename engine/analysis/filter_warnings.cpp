#include "engine/analysis/filter_warnings.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <unsupported/Eigen/Polynomials>

#include "engine/text/binary32_text.h"

namespace sfilter {
namespace {

template <class Scalar, class Coefficient>
double largestRoot(std::size_t degree, Coefficient coefficient) {
  // Eigen takes the coefficients from the constant term up.
  Eigen::Matrix<Scalar, Eigen::Dynamic, 1> polynomial(degree + 1);
  for (std::size_t k = 0; k <= degree; ++k) polynomial[k] = coefficient(degree - k);
  const Eigen::PolynomialSolver<Scalar, Eigen::Dynamic> solver(polynomial);
  double largest = 0.0;
  for (const auto& root : solver.roots()) largest = std::max(largest, std::abs(root));
  return largest;
}

std::string valueText(const CoefficientList& list, std::size_t i) {
  if (!list.complex) return shortestDecimal(list.real[i]);
  return shortestDecimal(list.real[i]) + (std::signbit(list.imag[i]) ? "" : "+") +
         shortestDecimal(list.imag[i]) + "j";
}

bool finite(const CoefficientList& list, std::size_t i) {
  return std::isfinite(list.real[i]) && (!list.complex || std::isfinite(list.imag[i]));
}

}  // namespace

double largestPoleRadius(const CoefficientList& a) {
  const std::size_t degree = a.size() - 1;
  if (degree == 0) return 0.0;
  if (a.complex) {
    return largestRoot<std::complex<double>>(degree, [&](std::size_t i) {
      return std::complex<double>(a.real[i], a.imag[i]);
    });
  }
  return largestRoot<double>(degree, [&](std::size_t i) { return double{a.real[i]}; });
}

std::vector<std::string> stabilityProblems(const CoefficientList& b, const CoefficientList& a) {
  std::vector<std::string> problems;
  for (const auto& [name, list] : {std::pair{"b", &b}, std::pair{"a", &a}}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (finite(*list, i)) continue;
      problems.push_back(std::string(name) + "[" + std::to_string(i) + "] is " +
                         valueText(*list, i) + ", so the outputs cannot be finite");
      break;
    }
  }
  if (!problems.empty()) return problems;
  if (a.real[0] == 0.0f && (!a.complex || a.imag[0] == 0.0f)) {
    return {"a[0] is 0: every sum is multiplied by 1/a[0], which is infinite, so the outputs are "
            "infinite or NaN"};
  }
  const double radius = largestPoleRadius(a);
  if (radius >= 1.0 - kUnitCircleMargin) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "the filter is unstable as rounded to binary32: a pole lies %s the unit circle "
                  "(largest |pole| = %.9g), so the outputs may grow without bound",
                  std::abs(radius - 1.0) < kUnitCircleMargin ? "on" : "outside", radius);
    problems.push_back(text);
  }
  return problems;
}

std::vector<std::string> sectionProblems(const std::vector<Section>& sections) {
  std::vector<std::string> all;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const std::string where =
        sections.size() > 1 ? "section " + std::to_string(k) + ": " : std::string();
    for (const std::string& problem : stabilityProblems(sections[k].b, sections[k].a)) {
      all.push_back(where + problem);
    }
  }
  return all;
}

std::string unstableFilterHint(const std::vector<Section>& sections) {
  const std::string anyway = "--on-unstable warn filters it as it is";
  // Only the poles of a single (b, a) of order 3 or more are worth regrouping:
  // a section's own poles stay where they are, and a[0] = 0 or an infinite
  // coefficient is wrong in any form.
  if (sections.size() != 1 || sections[0].a.size() <= 3) return anyway;
  const CoefficientList& a = sections[0].a;
  for (const CoefficientList* list : {&sections[0].b, &a}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (!finite(*list, i)) return anyway;
    }
  }
  if (a.real[0] == 0.0f && (!a.complex || a.imag[0] == 0.0f)) return anyway;
  return "a high-order (b, a) design loses its poles to rounding far more easily than "
         "second-order sections do: give it as sections with --sos or --sos-file (from "
         "scipy.signal.butter(..., output='sos'), say); " +
         anyway;
}

}  // namespace sfilter
