#include "engine/calls/profile_calls.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "engine/calls/checked_size.h"
#include "engine/calls/frame_transpose.h"
#include "engine/calls/processors.h"
#include "engine/calls/worker_pool.h"
#include "numerics/profiles/profile_coefficients.h"
#include "numerics/profiles/profiles.h"

namespace sfilter {
namespace {

using profiles::Element;
using profiles::ProfileTraits;

std::string quoted(const ProfileTraits& traits) {
  return "profile \"" + std::string(traits.name) + "\"";
}

template <class E>
E valueOfWord(std::int32_t word) {
  if constexpr (std::is_same_v<E, float>) {
    return std::bit_cast<float>(word);
  } else {
    return static_cast<E>(word);
  }
}

template <class E>
std::int32_t wordOfValue(E value) {
  if constexpr (std::is_same_v<E, float>) {
    return std::bit_cast<std::int32_t>(value);
  } else {
    return value;
  }
}

template <class E>
std::vector<E> valuesOf(std::span<const std::int32_t> words) {
  std::vector<E> values(words.size());
  std::ranges::transform(words, values.begin(), valueOfWord<E>);
  return values;
}

// Samples a block may pass when `available` are at hand and more may
// follow: a multiple of the granule, and leaving none or at least the
// minimum block for the last. Where the granule is four, the last block
// keeps a whole group too: the Helium build's state after a call without
// one holds a 0 for x[n-2] (numerics/profiles/cmsis_df1_f32_helium.h),
// where one call over the whole signal holds the sample.
std::uint64_t passable(const ProfileTraits& traits, std::uint64_t available) {
  const std::uint64_t granule = profileGranule(traits);
  const std::uint64_t last = std::max<std::uint64_t>(traits.minimumBlock, granule == 1 ? 1 : granule);
  if (last <= 1) return available / granule * granule;
  if (available < 2 * last) return 0;
  return (available - last) / granule * granule;
}
static_assert(2 * 4 + 4 <= kMostCarriedFrames);

// A group's columns through the profile: the words moved in by the frame
// movers, converted to E, filtered in place, converted back and moved out.
template <class E>
void runGroup(const ProfileTraits& traits, const ProfileState& state, std::span<const E> coefficients,
              E* groupState, IndexRange group, const float* in, std::uint64_t frames, float* out) {
  const std::uint64_t channels = state.setup.channels;
  const std::uint64_t count = checkedProduct(frames, group.count, "a group's samples");
  const FrameTile tile{0, frames, channels, group.first, group.count, frames};
  std::vector<float> moved(count);
  framesToColumns(tile, in, moved.data());
  std::vector<E> converted;
  if constexpr (!std::is_same_v<E, float>) {
    converted.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      converted[i] = valueOfWord<E>(std::bit_cast<std::int32_t>(moved[i]));
    }
  }
  E* columns = nullptr;
  if constexpr (std::is_same_v<E, float>) {
    columns = moved.data();
  } else {
    columns = converted.data();
  }
  profiles::ProfileBlock<E> block;
  block.coefficients = coefficients.data();
  block.stages = state.setup.stages;
  block.postShift = state.setup.postShift;
  block.state = groupState;
  block.x = columns;
  block.y = columns;
  block.M = static_cast<std::uint32_t>(frames);
  block.N = static_cast<std::uint32_t>(group.count);
  profiles::runProfile(traits.profile, block);
  if constexpr (!std::is_same_v<E, float>) {
    for (std::uint64_t i = 0; i < count; ++i) {
      moved[i] = std::bit_cast<float>(wordOfValue<E>(columns[i]));
    }
  }
  columnsToFrames(tile, moved.data(), out);
}

}  // namespace

ProfileSetup profileSetupOf(profiles::Profile profile, std::span<const double> sos,
                            std::optional<std::int32_t> postShift) {
  const ProfileTraits& traits = profiles::traitsOf(profile);
  ProfileSetup setup;
  setup.profile = profile;
  const auto words = [&](const auto& values) {
    for (const auto v : values) setup.coefficients.push_back(wordOfValue(v));
  };
  switch (traits.element) {
    case Element::binary32:
      if (postShift && *postShift != 0) {
        throw std::invalid_argument(quoted(traits) + " is binary32 and takes no post-shift (" +
                                    std::to_string(*postShift) + " given)");
      }
      words(profiles::floatCoefficients(profile, sos));
      break;
    case Element::q15: {
      const auto fixed = profiles::q15Coefficients(profile, sos, postShift);
      words(fixed.values);
      setup.postShift = fixed.postShift;
      break;
    }
    case Element::q31: {
      const auto fixed = profiles::q31Coefficients(profile, sos, postShift);
      words(fixed.values);
      setup.postShift = fixed.postShift;
      break;
    }
  }
  setup.stages = static_cast<std::uint32_t>(setup.coefficients.size() / traits.coefficientsPerStage);
  return setup;
}

const char* profileSampleName(Element element) {
  switch (element) {
    case Element::binary32: return "binary32";
    case Element::q15: return "int16";
    case Element::q31: return "int32";
  }
  return "unknown";
}

std::uint32_t profileGranule(const ProfileTraits& traits) { return traits.splitsAnywhere ? 1 : 4; }

ProfileState restingProfileState(const ProfileSetup& setup) {
  const ProfileTraits& traits = profiles::traitsOf(setup.profile);
  const std::uint64_t expected = std::uint64_t{setup.stages} * traits.coefficientsPerStage;
  if (setup.stages == 0 || setup.coefficients.size() != expected) {
    throw std::invalid_argument(quoted(traits) + ": " + std::to_string(setup.coefficients.size()) +
                                " coefficients for " + std::to_string(setup.stages) +
                                " stages; expected " + std::to_string(traits.coefficientsPerStage) +
                                " a stage, at least one stage");
  }
  if (traits.element == Element::q15) {
    for (std::size_t i = 0; i < setup.coefficients.size(); ++i) {
      const std::int32_t v = setup.coefficients[i];
      if (v < -32768 || v > 32767) {
        throw std::invalid_argument(quoted(traits) + ": coefficient " + std::to_string(i) +
                                    " is " + std::to_string(v) +
                                    "; expected an int16 (-32768 to 32767)");
      }
    }
  }
  if (setup.postShift < 0 || setup.postShift > traits.maximumPostShift) {
    throw std::invalid_argument(quoted(traits) + ": post-shift " +
                                std::to_string(setup.postShift) + "; expected 0 to " +
                                std::to_string(traits.maximumPostShift));
  }
  ProfileState state;
  state.setup = setup;
  state.state.assign(checkedProduct(setup.channels, expected / traits.coefficientsPerStage *
                                                        traits.statePerStage,
                                    "a profile state's values"),
                     0);
  return state;
}

std::string whyProfileStateDoesNotFit(const ProfileState& state, const ProfileSetup& setup) {
  const ProfileTraits& saved = profiles::traitsOf(state.setup.profile);
  const ProfileTraits& wanted = profiles::traitsOf(setup.profile);
  if (saved.profile != wanted.profile) {
    return "it is a state of " + quoted(saved) + ", and this run filters with " + quoted(wanted);
  }
  if (state.setup.channels != setup.channels) {
    return "it holds " + std::to_string(state.setup.channels) + " channels, and the signal has " +
           std::to_string(setup.channels);
  }
  if (state.setup.stages != setup.stages || state.setup.coefficients != setup.coefficients) {
    return "it was saved for other coefficients (" + std::to_string(state.setup.stages) +
           " stages) than this run's (" + std::to_string(setup.stages) + " stages)";
  }
  if (state.setup.postShift != setup.postShift) {
    return "it was saved with post-shift " + std::to_string(state.setup.postShift) +
           ", and this run's is " + std::to_string(setup.postShift);
  }
  const std::uint64_t values =
      std::uint64_t{setup.channels} * setup.stages * wanted.statePerStage;
  if (state.state.size() != values) {
    return "it holds " + std::to_string(state.state.size()) + " state values; expected " +
           std::to_string(values);
  }
  return whyProfileCannotContinue(setup, state.framesFiltered);
}

std::string whyProfileCannotContinue(const ProfileSetup& setup, std::uint64_t framesFiltered) {
  const ProfileTraits& traits = profiles::traitsOf(setup.profile);
  const std::uint32_t granule = profileGranule(traits);
  if (framesFiltered % granule == 0) return {};
  return quoted(traits) + " works in groups of " + std::to_string(granule) +
         " samples from the start of each call: stopped after " + std::to_string(framesFiltered) +
         " samples, not a multiple of " + std::to_string(granule) +
         ", no later block continues as one call over the whole signal would (give it blocks "
         "of multiples of " + std::to_string(granule) + " but the last)";
}

std::vector<IndexRange> profileGroups(const ProfileSetup& setup, std::uint64_t frames,
                                      std::uint64_t threads, bool chosen) {
  // Each stage counts as a biquad's six coefficients: the profiles' binary32
  // channels go in the same lanes as the plug-in's kernels.
  const std::vector<std::uint64_t> coefficients(setup.stages, 6);
  const CallShape shape{frames, setup.channels, coefficients, false, false};
  return channelGroups(shape, std::max<std::uint64_t>(1, threads), chosen);
}

ProfileCalls::ProfileCalls(ProfileState start, std::vector<IndexRange> groups)
    : state_(std::move(start)),
      traits_(profiles::traitsOf(state_.setup.profile)),
      groups_(std::move(groups)) {
  const std::uint64_t values = restingProfileState(state_.setup).state.size();
  if (state_.state.size() != values) {
    throw std::invalid_argument(quoted(traits_) + ": the state holds " +
                                std::to_string(state_.state.size()) + " values; expected " +
                                std::to_string(values));
  }
}

std::uint64_t ProfileCalls::carried() const {
  return state_.setup.channels == 0 ? 0 : carry_.size() / state_.setup.channels;
}

void ProfileCalls::run(const float* in, std::uint64_t frames, float* out) {
  if (frames == 0 || state_.setup.channels == 0) return;
  if (frames > std::uint64_t{UINT32_MAX}) {
    throw std::invalid_argument(quoted(traits_) + ": a block of " + std::to_string(frames) +
                                " frames; a profile call takes fewer than 2^32");
  }
  const std::uint64_t perChannel = std::uint64_t{state_.setup.stages} * traits_.statePerStage;
  runTasks(groups_.size(), [&](std::size_t g) {
    const IndexRange group = groups_[g];
    const auto go = [&]<class E>(std::vector<E>& coefficients, std::vector<E>& groupState) {
      runGroup<E>(traits_, state_, coefficients, groupState.data(), group, in, frames, out);
    };
    std::span<std::int32_t> words =
        std::span(state_.state).subspan(group.first * perChannel, group.count * perChannel);
    // The group's state converted to E for the call and back.
    switch (traits_.element) {
      case Element::binary32: {
        std::vector<float> c = valuesOf<float>(state_.setup.coefficients), s = valuesOf<float>(words);
        go(c, s);
        std::ranges::transform(s, words.begin(), wordOfValue<float>);
        break;
      }
      case Element::q15: {
        std::vector<std::int16_t> c = valuesOf<std::int16_t>(state_.setup.coefficients),
                                  s = valuesOf<std::int16_t>(words);
        go(c, s);
        std::ranges::transform(s, words.begin(), wordOfValue<std::int16_t>);
        break;
      }
      case Element::q31: {
        std::vector<std::int32_t> c = state_.setup.coefficients,
                                  s(words.begin(), words.end());
        go(c, s);
        std::ranges::copy(s, words.begin());
        break;
      }
    }
  });
  state_.framesFiltered += frames;
  framesThisRun_ += frames;
}

std::uint64_t ProfileCalls::filter(std::span<const float> in, std::span<float> out) {
  const std::uint64_t channels = state_.setup.channels;
  const std::uint64_t frames = in.size() / channels;
  const std::uint64_t available = carried() + frames;
  const std::uint64_t pass = passable(traits_, available);
  if (out.size() < pass * channels) {
    throw std::logic_error("ProfileCalls::filter: the output holds fewer frames than it passes");
  }
  const float* from = in.data();
  if (!carry_.empty()) {
    joined_.assign(carry_.begin(), carry_.end());
    joined_.insert(joined_.end(), in.begin(), in.end());
    from = joined_.data();
  }
  run(from, pass, out.data());
  std::vector<float> kept(from + pass * channels, from + available * channels);
  carry_ = std::move(kept);
  return pass;
}

std::uint64_t ProfileCalls::finish(std::span<float> out) {
  const std::uint64_t frames = carried();
  if (frames == 0) return 0;
  if (frames < traits_.minimumBlock) {
    throw std::runtime_error(quoted(traits_) + " filters blocks of at least " +
                             std::to_string(traits_.minimumBlock) + " samples; this run has " +
                             std::to_string(framesThisRun_ + frames));
  }
  run(carry_.data(), frames, out.data());
  carry_.clear();
  return frames;
}

void ProfileCalls::checkExactBlock(std::uint64_t frames) const {
  if (frames < traits_.minimumBlock) {
    throw std::invalid_argument(quoted(traits_) + " filters blocks of at least " +
                                std::to_string(traits_.minimumBlock) + " samples; this one has " +
                                std::to_string(frames));
  }
  if (const std::string why = whyProfileCannotContinue(state_.setup, state_.framesFiltered);
      !why.empty()) {
    throw std::invalid_argument(why);
  }
  if (frames > std::uint64_t{UINT32_MAX}) {
    throw std::invalid_argument(quoted(traits_) + ": a block of " + std::to_string(frames) +
                                " frames; a profile call takes fewer than 2^32");
  }
}

void ProfileCalls::filterExactly(std::span<const float> in, std::span<float> out) {
  const std::uint64_t channels = state_.setup.channels;
  const std::uint64_t frames = channels == 0 ? 0 : in.size() / channels;
  if (out.size() != in.size() || frames * channels != in.size()) {
    throw std::invalid_argument(quoted(traits_) + ": the input and output hold " +
                                std::to_string(in.size()) + " and " + std::to_string(out.size()) +
                                " values; expected the same whole frames of " +
                                std::to_string(channels) + " channels");
  }
  if (frames == 0) return;
  checkExactBlock(frames);
  // In place too: each group reads all of its channels' frames before it
  // writes them, and no group touches another's channels.
  run(in.data(), frames, out.data());
}

template <class E>
void ProfileCalls::filterChannelsExactly(const E* x, E* y, std::uint64_t frames) {
  if (traits_.element != profiles::elementOf<E>()) {
    throw std::invalid_argument(quoted(traits_) + " takes " + profileSampleName(traits_.element) +
                                " samples, not " + profileSampleName(profiles::elementOf<E>()));
  }
  if (frames == 0 || state_.setup.channels == 0) return;
  checkExactBlock(frames);
  const std::uint64_t perChannel = std::uint64_t{state_.setup.stages} * traits_.statePerStage;
  const std::vector<E> coefficients = valuesOf<E>(state_.setup.coefficients);
  runTasks(groups_.size(), [&](std::size_t g) {
    const IndexRange group = groups_[g];
    const std::span<std::int32_t> words =
        std::span(state_.state).subspan(group.first * perChannel, group.count * perChannel);
    std::vector<E> groupState = valuesOf<E>(words);
    profiles::ProfileBlock<E> block;
    block.coefficients = coefficients.data();
    block.stages = state_.setup.stages;
    block.postShift = state_.setup.postShift;
    block.state = groupState.data();
    block.x = x + group.first * frames;
    block.y = y + group.first * frames;
    block.M = static_cast<std::uint32_t>(frames);
    block.N = static_cast<std::uint32_t>(group.count);
    profiles::runProfile(traits_.profile, block);
    std::ranges::transform(groupState, words.begin(), wordOfValue<E>);
  });
  state_.framesFiltered += frames;
  framesThisRun_ += frames;
}

template void ProfileCalls::filterChannelsExactly(const float*, float*, std::uint64_t);
template void ProfileCalls::filterChannelsExactly(const std::int16_t*, std::int16_t*, std::uint64_t);
template void ProfileCalls::filterChannelsExactly(const std::int32_t*, std::int32_t*, std::uint64_t);

ProfileState ProfileCalls::state() const {
  if (!carry_.empty()) {
    throw std::logic_error("ProfileCalls::state: frames are still carried; finish() first");
  }
  return state_;
}

}  // namespace sfilter
