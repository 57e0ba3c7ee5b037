#include "numerics/profiles/profiles.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "numerics/profiles/profile_list.h"
#include "numerics/profiles/profile_targets.h"

namespace profiles {
namespace {

constexpr ProfileTraits traitsTable[] = {
    CmsisDf1F32::traits,  CmsisDf1F32Neon::traits, CmsisDf1F32Helium::traits,
    CmsisDf2tF32::traits, TiBiquadF32::traits,     EspBiquadF32::traits,
    TiIirF32::traits,     CmsisDf1Q15::traits,     CmsisDf1Q15Mve::traits,
    CmsisDf1Q31::traits,  CmsisDf1FastQ31::traits,
};
static_assert(std::size(traitsTable) == profileCount);
constexpr bool inProfileOrder() {
  for (unsigned i = 0; i < profileCount; ++i) {
    if (static_cast<unsigned>(traitsTable[i].profile) != i) return false;
  }
  return true;
}
static_assert(inProfileOrder());

std::string_view elementName(Element element) {
  switch (element) {
    case Element::binary32:
      return "binary32";
    case Element::q15:
      return "q15 (int16)";
    case Element::q31:
      return "q31 (int32)";
  }
  return "unknown";
}

template <class E>
void check(const ProfileTraits& traits, const ProfileBlock<E>& block) {
  const std::string name = "runProfile: profile \"" + std::string(traits.name) + "\"";
  if (traits.element != elementOf<E>()) {
    throw std::invalid_argument(name + " takes " + std::string(elementName(traits.element)) +
                                " samples, not " + std::string(elementName(elementOf<E>())));
  }
  if (block.stages == 0) throw std::invalid_argument(name + ": stages is 0; expected 1 or more");
  if (block.postShift < 0 || block.postShift > traits.maximumPostShift) {
    throw std::invalid_argument(name + ": postShift is " + std::to_string(block.postShift) +
                                "; expected 0 to " + std::to_string(traits.maximumPostShift));
  }
  if (block.M != 0 && block.M < traits.minimumBlock) {
    throw std::invalid_argument(name + ": a block of " + std::to_string(block.M) +
                                " samples; expected " + std::to_string(traits.minimumBlock) +
                                " or more (the modelled code needs them)");
  }
  if constexpr (std::is_same_v<E, std::int16_t>) {
    for (std::uint32_t s = 0; s < block.stages; ++s) {
      const std::int16_t pad = block.coefficients[std::size_t{s} * traits.coefficientsPerStage + 1];
      if (pad != 0) {
        throw std::invalid_argument(name + ": coefficient 1 of stage " + std::to_string(s) +
                                    " (the pad after b0) is " + std::to_string(pad) +
                                    "; expected 0");
      }
    }
  }
}

template <class E>
void runOn(const ProfileTarget& target, Profile profile, const ProfileBlock<E>& block) {
  check(traitsOf(profile), block);
  if (block.M == 0 || block.N == 0) return;
  runBlockOn(target, profile, block);
}

}  // namespace

std::span<const ProfileTraits> allProfiles() { return traitsTable; }

const ProfileTraits& traitsOf(Profile profile) {
  const auto i = static_cast<unsigned>(profile);
  if (i >= profileCount) {
    throw std::invalid_argument("profile number " + std::to_string(static_cast<int>(profile)) +
                                " is not a profile (0 to " + std::to_string(profileCount - 1) +
                                ")");
  }
  return traitsTable[i];
}

const ProfileTraits& profileNamed(std::string_view name) {
  std::string known;
  for (const ProfileTraits& traits : traitsTable) {
    if (traits.name == name) return traits;
    known += (known.empty() ? "" : ", ") + std::string(traits.name);
  }
  throw std::invalid_argument("profile \"" + std::string(name) + "\" is not one of " + known);
}

void runProfile(Profile profile, const ProfileBlock<float>& block) {
  runOn(dispatchedProfileTarget(), profile, block);
}
void runProfile(Profile profile, const ProfileBlock<std::int16_t>& block) {
  runOn(dispatchedProfileTarget(), profile, block);
}
void runProfile(Profile profile, const ProfileBlock<std::int32_t>& block) {
  runOn(dispatchedProfileTarget(), profile, block);
}

void runProfileOn(std::string_view target, Profile profile, const ProfileBlock<float>& block) {
  runOn(runnableProfileTarget(target), profile, block);
}

}  // namespace profiles
