#include "engine/profiles/c_initializer.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "engine/text/binary32_text.h"

namespace sfilter {
namespace {

using profiles::Element;
using profiles::Profile;

// The call that takes the arrays, with its arguments' names.
std::string callOf(Profile profile, const std::string& p, const std::string& u) {
  switch (profile) {
    case Profile::cmsisDf1F32:
    case Profile::cmsisDf1F32Neon:
      return "arm_biquad_cascade_df1_init_f32(&S, numStages = " + u + "_STAGES, pCoeffs = " + p +
             "_coefficients, pState = " + p + "_state)";
    case Profile::cmsisDf1F32Helium:
      return "arm_biquad_cascade_df1_mve_init_f32(&S, numStages = " + u +
             "_STAGES, pCoeffs = {b0, b1, b2, -a1, -a2} per stage, pCoeffsMod = " + p +
             "_coefficients (the matrix the init function writes from pCoeffs), pState = " + p +
             "_state)";
    case Profile::cmsisDf2tF32:
      return "arm_biquad_cascade_df2T_init_f32(&S, numStages = " + u + "_STAGES, pCoeffs = " + p +
             "_coefficients, pState = " + p + "_state)";
    case Profile::tiBiquadF32:
      return "for each stage k: DSPF_sp_biquad(x, b = &" + p + "_coefficients[6*k], a = &" + p +
             "_coefficients[6*k + 3], delay = &" + p + "_state[2*k], y, nx)";
    case Profile::espBiquadF32:
      return "for each stage k: dsps_biquad_f32(input, output, len, coef = &" + p +
             "_coefficients[5*k], w = &" + p + "_state[2*k])";
    case Profile::tiIirF32:
      return "for each section k: DSPF_sp_iir(y1, x, y2, hb = &" + p + "_coefficients[10*k], ha = &" +
             p + "_coefficients[10*k + 5], n), the section's histories from &" + p +
             "_state[8*k]";
    case Profile::cmsisDf1Q15:
    case Profile::cmsisDf1Q15Mve:
      return "arm_biquad_cascade_df1_init_q15(&S, numStages = " + u + "_STAGES, pCoeffs = " + p +
             "_coefficients, pState = " + p + "_state, postShift = " + u + "_POST_SHIFT)";
    case Profile::cmsisDf1Q31:
    case Profile::cmsisDf1FastQ31:
      return "arm_biquad_cascade_df1_init_q31(&S, numStages = " + u + "_STAGES, pCoeffs = " + p +
             "_coefficients, pState = " + p + "_state, postShift = " + u + "_POST_SHIFT)";
  }
  return {};
}

std::string shortest(double v) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

std::string literalOf(Element element, double v) {
  char text[48];
  if (element == Element::binary32) {
    std::snprintf(text, sizeof text, "%.6af", v);
  } else if (v == -2147483648.0) {
    return "-2147483647 - 1";  // 2147483648 is no int
  } else {
    std::snprintf(text, sizeof text, "%.0f", v);
  }
  return text;
}

std::string commentOf(Element element, double v, std::int32_t postShift) {
  if (element == Element::binary32) {
    const auto f = static_cast<float>(v);
    return bitPattern(f) + " " + shortestDecimal(f);
  }
  const int F = element == Element::q15 ? 15 : 31;
  return shortest(std::ldexp(v, postShift - F));
}

}  // namespace

std::string cInitializer(const profiles::ProfileTraits& traits,
                         const LayoutCoefficients& coefficients, const std::string& prefix) {
  const bool identifier =
      !prefix.empty() && !std::isdigit(static_cast<unsigned char>(prefix[0])) &&
      prefix.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
          std::string::npos;
  if (!identifier) {
    throw std::invalid_argument("the C prefix \"" + prefix + "\" is not a C identifier");
  }
  const std::uint32_t C = traits.coefficientsPerStage;
  const std::size_t stages = coefficients.values.size() / C;
  std::string upper = prefix;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const char* type = traits.element == Element::binary32 ? "float"
                     : traits.element == Element::q15    ? "int16_t"
                                                         : "int32_t";
  std::ostringstream c;
  c << "/* " << traits.name << ": " << traits.library << ".\n"
    << "   Coefficients: " << traits.coefficientLayout << ".\n"
    << "   State of one channel: " << traits.stateLayout << ". */\n";
  if (traits.element != Element::binary32) c << "#include <stdint.h>\n";
  c << "#define " << upper << "_STAGES " << stages << "\n";
  if (traits.element != Element::binary32) {
    c << "#define " << upper << "_POST_SHIFT " << coefficients.postShift << "\n";
  }
  c << "static const " << type << " " << prefix << "_coefficients[" << coefficients.values.size()
    << "] = {\n";
  for (std::size_t s = 0; s < stages; ++s) {
    c << "    /* stage " << s << " */\n";
    for (std::uint32_t k = 0; k < C; ++k) {
      const double v = coefficients.values[s * C + k];
      c << "    " << literalOf(traits.element, v) << ", /* "
        << commentOf(traits.element, v, coefficients.postShift) << " */\n";
    }
  }
  c << "};\n"
    << "static " << type << " " << prefix << "_state[" << stages * traits.statePerStage
    << "] = {0}; /* one channel; " << traits.statePerStage << " per stage */\n"
    << "/* " << callOf(traits.profile, prefix, upper) << " */\n";
  return c.str();
}

}  // namespace sfilter
