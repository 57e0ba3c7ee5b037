#include "python/native/profile_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/calls/processors.h"
#include "engine/calls/profile_calls.h"
#include "engine/files/file_operations.h"
#include "engine/text/state_file.h"
#include "numerics/profiles/profile_traits.h"
#include "python/native/engine_bindings.h"

namespace py = pybind11;

namespace sfilter::python {
namespace {

using Words = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

std::vector<std::int32_t> wordsOf(const Words& words) {
  return std::vector<std::int32_t>(words.data(), words.data() + words.size());
}

Words arrayOf(const std::vector<std::int32_t>& words) {
  Words array(static_cast<py::ssize_t>(words.size()));
  std::copy(words.begin(), words.end(), array.mutable_data());
  return array;
}

const profiles::ProfileTraits& named(const std::string& name) {
  try {
    return profiles::profileNamed(name);
  } catch (const std::invalid_argument& error) {
    throw py::value_error(error.what());
  }
}

py::list traitsList() {
  py::list rows;
  for (const profiles::ProfileTraits& traits : profiles::allProfiles()) {
    py::dict row;
    row["name"] = std::string(traits.name);
    row["library"] = std::string(traits.library);
    row["sample"] = std::string(profileSampleName(traits.element));
    row["coefficients_per_stage"] = traits.coefficientsPerStage;
    row["state_per_stage"] = traits.statePerStage;
    row["maximum_post_shift"] = traits.maximumPostShift;
    row["minimum_block"] = traits.minimumBlock;
    row["granule"] = profileGranule(traits);
    rows.append(row);
  }
  return rows;
}

// (stages, post_shift, coefficient words) from sos rows.
py::tuple setupOf(const std::string& name, const py::array_t<double, py::array::c_style |
                                                                         py::array::forcecast>& sos,
                  std::optional<std::int32_t> postShift) {
  const profiles::ProfileTraits& traits = named(name);
  ProfileSetup setup;
  try {
    setup = profileSetupOf(traits.profile, std::span(sos.data(), static_cast<std::size_t>(sos.size())),
                           postShift);
  } catch (const std::invalid_argument& error) {
    throw py::value_error(error.what());
  }
  return py::make_tuple(setup.stages, setup.postShift, arrayOf(setup.coefficients));
}

ProfileSetup setupFrom(const std::string& name, std::uint64_t channels, std::uint32_t stages,
                       std::int32_t postShift, const Words& coefficients) {
  ProfileSetup setup;
  setup.profile = named(name).profile;
  setup.channels = channels;
  setup.stages = stages;
  setup.postShift = postShift;
  setup.coefficients = wordsOf(coefficients);
  return setup;
}

// One runner per Filter block (or per lfilter call): a signal of
// (channels, frames) in the profile's dtype, the state carried.
class ProfileRunner {
 public:
  ProfileRunner(const std::string& name, std::uint64_t channels, std::uint32_t stages,
                std::int32_t postShift, const Words& coefficients,
                const std::optional<Words>& state, std::uint64_t framesFiltered,
                std::uint64_t workers, std::uint64_t frames)
      : traits_(named(name)) {
    const ProfileSetup setup = setupFrom(name, channels, stages, postShift, coefficients);
    try {
      ProfileState start = restingProfileState(setup);
      if (state) {
        start.state = wordsOf(*state);
        start.framesFiltered = framesFiltered;
      }
      const bool chosen = workers == 0;
      calls_.emplace(std::move(start),
                     profileGroups(setup, frames, chosen ? usableProcessors() : workers, chosen));
    } catch (const std::invalid_argument& error) {
      throw py::value_error(error.what());
    }
  }

  // x: (channels, frames), C order, of the profile's dtype; a new array.
  py::array filter(const py::array& x) {
    switch (traits_.element) {
      case profiles::Element::binary32: return filterAs<float>(x);
      case profiles::Element::q15: return filterAs<std::int16_t>(x);
      case profiles::Element::q31: return filterAs<std::int32_t>(x);
    }
    throw std::logic_error("a profile of no element type");
  }

  py::tuple state() const {
    const ProfileState state = calls_->state();
    return py::make_tuple(arrayOf(state.state), state.framesFiltered);
  }

 private:
  // Channel-major, as runProfile takes them: straight from x into the
  // result, no copy between.
  template <class E>
  py::array filterAs(const py::array& x) {
    const auto in = py::array_t<E, py::array::c_style>::ensure(x);
    if (!in || in.ndim() != 2) {
      throw py::value_error("ProfileRunner.filter: expected a 2-d (channels, frames) array");
    }
    py::array_t<E> out({in.shape(0), in.shape(1)});
    const E* from = in.data();
    E* to = out.mutable_data();
    const auto frames = static_cast<std::uint64_t>(in.shape(1));
    std::string refused;
    {
      py::gil_scoped_release unlocked;
      try {
        calls_->filterChannelsExactly(from, to, frames);
      } catch (const std::invalid_argument& error) {
        refused = error.what();
      }
    }
    if (!refused.empty()) throw py::value_error(refused);
    return out;
  }

  const profiles::ProfileTraits& traits_;
  std::optional<ProfileCalls> calls_;
};

// (name, channels, stages, post_shift, coefficient words, state words,
// frames); a state of the default filter is refused, naming it.
py::tuple readProfileState(const std::string& path) {
  SavedState saved;
  try {
    py::gil_scoped_release unlocked;
    saved = readAnyStateFile(path);
  } catch (const files::FileError& error) {
    errno = error.error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
  } catch (const std::runtime_error& error) {
    throw py::value_error(error.what());
  }
  if (!saved.profile) {
    throw py::value_error("state file " + path + ": it is a state of " + saved.owner() +
                          ", not of a profile");
  }
  const ProfileState& state = *saved.profile;
  return py::make_tuple(std::string(profiles::traitsOf(state.setup.profile).name),
                        state.setup.channels, state.setup.stages, state.setup.postShift,
                        arrayOf(state.setup.coefficients), arrayOf(state.state),
                        state.framesFiltered);
}

void writeProfileState(const std::string& path, const std::string& name, std::uint64_t channels,
                       std::uint32_t stages, std::int32_t postShift, const Words& coefficients,
                       const Words& stateWords, std::uint64_t frames, bool overwrite,
                       const py::object& beforeCommit) {
  ProfileState state;
  state.setup = setupFrom(name, channels, stages, postShift, coefficients);
  state.state = wordsOf(stateWords);
  state.framesFiltered = frames;
  std::string text;
  try {
    text = profileStateText(state);
  } catch (const std::invalid_argument& error) {
    throw py::value_error(error.what());
  }
  writeStateText(path, text, overwrite, beforeCommit);
}

}  // namespace

void addProfileBindings(py::module_& module) {
  module.def("profile_traits", &traitsList,
             "Every kernel profile, in order, as a dict: name, library, sample (binary32,\n"
             "int16, int32), coefficients_per_stage, state_per_stage, maximum_post_shift,\n"
             "minimum_block, granule (4 where blocks split only at multiples of four).");
  module.def("profile_setup", &setupOf, py::arg("name"), py::arg("sos"),
             py::arg("post_shift") = py::none(),
             "The profile's coefficients from sos rows (n, 6) of float64, by its converter:\n"
             "(stages, post_shift, coefficients as int32 words: binary32 bit patterns or the\n"
             "integers). ValueError for rows or a post-shift the converter refuses.");
  py::class_<ProfileRunner>(module, "ProfileRunner",
                            "A signal of (channels, frames) through a profile, block after\n"
                            "block, the state carried (engine/calls/profile_calls.h).")
      .def(py::init<const std::string&, std::uint64_t, std::uint32_t, std::int32_t, const Words&,
                    const std::optional<Words>&, std::uint64_t, std::uint64_t, std::uint64_t>(),
           py::arg("name"), py::arg("channels"), py::arg("stages"), py::arg("post_shift"),
           py::arg("coefficients"), py::arg("state"), py::arg("frames_filtered"),
           py::arg("workers"), py::arg("frames"))
      .def("filter", &ProfileRunner::filter, py::arg("x"),
           "x: (channels, frames) of the profile's dtype; the filtered block, a new array.\n"
           "ValueError for a block the profile's rule refuses.")
      .def("state", &ProfileRunner::state, "(state words, frames filtered so far).");
  module.def("read_profile_state", &readProfileState, py::arg("path"),
             "A profile's state file: (name, channels, stages, post_shift, coefficients,\n"
             "state, frames); ValueError for a state of the default filter.");
  module.def("write_profile_state", &writeProfileState, py::arg("path"), py::arg("name"),
             py::arg("channels"), py::arg("stages"), py::arg("post_shift"),
             py::arg("coefficients"), py::arg("state"), py::arg("frames"),
             py::arg("overwrite") = false, py::arg("before_commit") = py::none(),
             "Saves a profile's state as `sfilter filter --profile NAME --state-out` does.");
}

}  // namespace sfilter::python
