#include "python/native/engine_bindings.h"

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <complex>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "engine/analysis/comparison_report.h"
#include "engine/analysis/filter_warnings.h"
#include "engine/analysis/signal_comparison.h"
#include "engine/files/file_operations.h"
#include "engine/files/output_target.h"
#include "engine/files/staged_files.h"
#include "engine/text/filter_state.h"
#include "engine/text/state_file.h"
#include "python/native/os_errors.h"

namespace py = pybind11;

namespace sfilter::python {
namespace {

using RealArray = py::array_t<float, py::array::f_style | py::array::forcecast>;
using ComplexArray = py::array_t<std::complex<float>, py::array::f_style | py::array::forcecast>;

bool isComplex(const py::array& array) {
  return array.dtype().kind() == 'c';
}

// A 1-d float32 or complex64 array as a coefficient list.
CoefficientList coefficientsOf(const py::array& array) {
  CoefficientList list;
  list.complex = isComplex(array);
  if (list.complex) {
    const ComplexArray values = ComplexArray::ensure(array);
    const std::complex<float>* data = values.data();
    for (py::ssize_t i = 0; i < values.size(); ++i) {
      list.real.push_back(data[i].real());
      list.imag.push_back(data[i].imag());
    }
  } else {
    const RealArray values = RealArray::ensure(array);
    list.real.assign(values.data(), values.data() + values.size());
  }
  return list;
}

py::array coefficientArray(const CoefficientList& list) {
  const auto n = static_cast<py::ssize_t>(list.size());
  if (!list.complex) return RealArray(n, list.real.data());
  ComplexArray values(n);
  for (py::ssize_t i = 0; i < n; ++i) values.mutable_data()[i] = {list.real[i], list.imag[i]};
  return values;
}

// A rows x channels history (Fortran order, as History holds it), complex
// when `complex`: the caller has made it of the kind its section needs.
History historyOf(const py::array& array, bool complex, std::uint64_t rows,
                  std::uint64_t channels, const char* name, std::size_t k) {
  if (array.ndim() != 2 || static_cast<std::uint64_t>(array.shape(0)) != rows ||
      static_cast<std::uint64_t>(array.shape(1)) != channels) {
    throw std::invalid_argument("section " + std::to_string(k) + "'s " + name + " is not " +
                                std::to_string(rows) + " x " + std::to_string(channels));
  }
  if (!complex && isComplex(array)) {
    throw std::invalid_argument("section " + std::to_string(k) + "'s " + name +
                                " is complex; the section's histories are real");
  }
  History history;
  history.rows = rows;
  if (complex) {
    const ComplexArray values = ComplexArray::ensure(array);
    for (py::ssize_t i = 0; i < values.size(); ++i) {
      history.real.push_back(values.data()[i].real());
      history.imag.push_back(values.data()[i].imag());
    }
  } else {
    const RealArray values = RealArray::ensure(array);
    history.real.assign(values.data(), values.data() + values.size());
  }
  return history;
}

py::array historyArray(const History& history, std::uint64_t channels) {
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(history.rows),
                                       static_cast<py::ssize_t>(channels)};
  if (history.imag.empty()) {
    RealArray values(shape);
    std::copy(history.real.begin(), history.real.end(), values.mutable_data());
    return values;
  }
  ComplexArray values(shape);
  for (std::size_t i = 0; i < history.real.size(); ++i) {
    values.mutable_data()[i] = {history.real[i], history.imag[i]};
  }
  return values;
}

// (channels, complex_signal, frames, [(b, a, input_history, output_history,
// input_position, output_position), ...]).
py::tuple readState(const std::string& path) {
  FilterState state;
  try {
    py::gil_scoped_release unlocked;
    state = readStateFile(path);
  } catch (const files::FileError& error) {
    throwOsError(error.error, error.what());
  } catch (const std::runtime_error& error) {
    throw py::value_error(error.what());
  }
  py::list sections;
  for (std::size_t k = 0; k < state.sections.size(); ++k) {
    const Section& section = state.setup.sections[k];
    const SectionState& memory = state.sections[k];
    sections.append(py::make_tuple(
        coefficientArray(section.b), coefficientArray(section.a),
        historyArray(memory.inputHistory, state.setup.channels),
        historyArray(memory.outputHistory, state.setup.channels), memory.inputPosition,
        memory.outputPosition));
  }
  return py::make_tuple(state.setup.channels, state.setup.complexSignal, state.framesFiltered,
                        sections);
}

FilterState stateOf(std::uint64_t channels, bool complexSignal, std::uint64_t frames,
                    const py::list& sections) {
  FilterState state;
  state.setup.channels = channels;
  state.setup.complexSignal = complexSignal;
  state.framesFiltered = frames;
  for (std::size_t k = 0; k < sections.size(); ++k) {
    const auto fields = sections[k].cast<py::tuple>();
    if (fields.size() != 6) throw std::invalid_argument("a section is six fields");
    state.setup.sections.push_back(
        {coefficientsOf(fields[0].cast<py::array>()), coefficientsOf(fields[1].cast<py::array>())});
    const Section& section = state.setup.sections.back();
    const bool complex = state.setup.complexThrough(k);
    SectionState& memory = state.sections.emplace_back();
    memory.inputHistory = historyOf(fields[2].cast<py::array>(), complex, section.b.size(),
                                    channels, "input history", k);
    memory.outputHistory = historyOf(fields[3].cast<py::array>(), complex, section.a.size() - 1,
                                     channels, "output history", k);
    memory.inputPosition = fields[4].cast<std::uint32_t>();
    memory.outputPosition = fields[5].cast<std::uint32_t>();
  }
  return state;
}

std::string existsText(const std::string& path) {
  return "state file " + path + " exists; pass overwrite=True to replace it";
}

// As `sfilter filter --state-out` saves a state: the target resolved by the
// same rule (links followed, anything but a regular file refused), staged
// beside it, synced, and committed through the journal; a new file is made
// only if no other appeared meanwhile, a replaced one keeps its permissions.
// Unless `overwrite`, anything at `path` (a dangling link, a folder) stops
// it first. `beforeCommit`, when not None, is called between the staging and
// the commit: the moment another writer could come.
void writeState(const std::string& path, std::uint64_t channels, bool complexSignal,
                std::uint64_t frames, const py::list& sections, int version, bool overwrite,
                const py::object& beforeCommit) {
  std::string text;
  try {
    text = stateText(stateOf(channels, complexSignal, frames, sections), version);
  } catch (const std::invalid_argument& error) {
    throw py::value_error(error.what());
  }
  writeStateText(path, text, overwrite, beforeCommit);
}

}  // namespace

void writeStateText(const std::string& path, const std::string& text, bool overwrite,
                    const py::object& beforeCommit) {
  struct stat status {};
  if (!overwrite && ::lstat(path.c_str(), &status) == 0) throwOsError(EEXIST, existsText(path));
  try {
    files::StagedFiles staged;
    {
      py::gil_scoped_release unlocked;
      const files::OutputTarget target = files::resolveOutput(path, false, "a state file");
      if (!overwrite && target.exists) throw files::TargetExists(existsText(path));
      const auto commit =
          target.exists ? files::StagedFiles::Commit::Replace : files::StagedFiles::Commit::Create;
      const std::unique_ptr<files::OutputFile> file = staged.stage(target, commit);
      file->write(std::as_bytes(std::span(text)));
      file->finish();
    }
    if (!beforeCommit.is_none()) beforeCommit();
    py::gil_scoped_release unlocked;
    staged.commit();
  } catch (const py::error_already_set&) {
    throw;  // before_commit's own
  } catch (const files::TargetExists& error) {
    throwOsError(EEXIST, overwrite ? error.what() : existsText(path));
  } catch (const files::FileError& error) {
    throwOsError(error.error, error.what());
  } catch (const std::runtime_error& error) {
    // The target refused for what it is (a folder, a FIFO, a device), or
    // its folder missing: the program's words, naming it.
    PyErr_SetString(PyExc_OSError, error.what());
    throw py::error_already_set();
  }
}

namespace {

py::tuple stabilityProblemsOf(const py::array& b, const py::array& a) {
  const std::vector<std::string> problems = stabilityProblems(coefficientsOf(b), coefficientsOf(a));
  py::tuple result(problems.size());
  for (std::size_t i = 0; i < problems.size(); ++i) result[i] = py::str(problems[i]);
  return result;
}

// The names are the report's, so that to_dict() and --json agree.

constexpr std::uint64_t kLagWindow = 65536;  // frames a lag is found over, as the program does

SignalShape shapeOf(const py::array& signal) {
  return {static_cast<std::uint64_t>(signal.shape(0)), static_cast<std::uint64_t>(signal.shape(1)),
          isComplex(signal)};
}

// A comparison of two (frames, channels) C-ordered arrays of float32 or
// complex64 (integer words viewed as float32 with `integer`), judged as
// `sfilter compare` judges: sfilter.Comparison's facts, with the program's
// text and JSON report of them.
py::dict compareSignals(const py::array& a, const py::array& b, const py::dict& how) {
  for (const py::array* signal : {&a, &b}) {
    const char kind = signal->dtype().kind();
    if (signal->ndim() != 2 || !(signal->flags() & py::array::c_style) ||
        signal->itemsize() != (kind == 'c' ? 8 : 4) || (kind != 'c' && kind != 'f')) {
      throw py::type_error("compare_signals takes C-ordered 2-d float32 or complex64 arrays");
    }
  }
  const auto names = how["names"].cast<py::tuple>();
  ComparedFiles files;
  files.a = names[0].cast<std::string>();
  files.b = names[1].cast<std::string>();
  const auto optional = [&](const char* key) {
    return how[key].is_none() ? std::nullopt : std::optional<double>(how[key].cast<double>());
  };
  const std::optional<double> absolute = optional("abs"), relative = optional("rel");
  files.criteria.maxUlps.reset();
  if (!how["max_ulp"].is_none()) files.criteria.maxUlps = how["max_ulp"].cast<std::uint64_t>();
  files.criteria.minSnr = optional("min_snr");
  files.criteria.tolerance = absolute || relative;
  if (!files.criteria.maxUlps && !files.criteria.tolerance && !files.criteria.minSnr) {
    files.criteria.maxUlps = 0;
  }
  files.differencesShown = how["differences"].cast<std::size_t>();

  SignalShape shapeA = shapeOf(a), shapeB = shapeOf(b);
  shapeA.integer = how["integer"].cast<py::tuple>()[0].cast<bool>();
  shapeB.integer = how["integer"].cast<py::tuple>()[1].cast<bool>();
  try {
    refuseMixedSampleTypes(shapeA, files.a, shapeB, files.b);
  } catch (const std::invalid_argument& error) {
    throw py::type_error(error.what());
  }
  ComparisonOptions options;
  options.anyNan = how["any_nan"].cast<bool>();
  options.differencesKept = files.differencesShown;
  options.blockFrames = how["block"].cast<std::uint64_t>();
  if (files.criteria.tolerance) options.tolerance = Tolerance{absolute.value_or(0), relative.value_or(0)};
  options.skipped = how["skip"].cast<std::uint64_t>();
  const py::object referenceObject = how["reference"];
  options.reference = !referenceObject.is_none();
  py::array_t<double, py::array::c_style | py::array::forcecast> reference;
  if (options.reference) reference = referenceObject.cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();

  const std::uint64_t width = shapeA.valuesPerFrame();
  if (options.reference && (reference.ndim() != 2 || static_cast<std::uint64_t>(reference.shape(1)) != width ||
                            static_cast<std::uint64_t>(reference.shape(0)) != shapeA.frames)) {
    throw py::value_error("reference must be float64 (frames, channels), the shape of a, got shape " +
                          py::str(referenceObject.attr("shape")).cast<std::string>());
  }
  const std::optional<std::uint64_t> maxLag =
      how["lag"].is_none() ? std::nullopt : std::optional(how["lag"].cast<std::uint64_t>());
  const float* dataA = static_cast<const float*>(a.data());
  const float* dataB = static_cast<const float*>(b.data());
  std::optional<LagSearch> lagSearch;
  ComparisonResult result;
  {
    py::gil_scoped_release unlocked;
    if (maxLag && comparableShapes(shapeA, shapeB)) {
      const std::uint64_t skip = std::min(options.skipped, shapeA.frames);
      const std::uint64_t windowA = std::min<std::uint64_t>(shapeA.frames - skip, kLagWindow);
      const std::uint64_t windowB = std::min<std::uint64_t>(shapeB.frames, skip + kLagWindow + *maxLag);
      lagSearch = findLag({dataA + skip * width, windowA * width}, skip, {dataB, windowB * width},
                          width, *maxLag);
      options.lag = lagSearch->lag;
    }
    SignalComparison comparison(shapeA, shapeB, options);
    if (comparison.comparable()) {
      const Alignment at = alignmentOf(options.skipped, options.lag);
      const std::uint64_t fromA = std::min(at.dropA, shapeA.frames);
      const std::uint64_t fromB = std::min(at.dropB, shapeB.frames);
      const std::uint64_t frames = std::min(shapeA.frames - fromA, shapeB.frames - fromB);
      std::span<const double> expected;
      if (options.reference) {
        expected = {reference.data() + fromA * width, frames * width};
      }
      comparison.compare(frames, {dataA + fromA * width, frames * width},
                         {dataB + fromB * width, frames * width}, expected);
    }
    result = comparison.finish(shapeA.frames, shapeB.frames);
    result.lagSearch = lagSearch;
  }
  py::list histogram;
  for (std::size_t k = 0; k < kUlpBuckets; ++k) {
    if (result.ulpHistogram[k] == 0) continue;
    const std::uint64_t from = std::uint64_t{1} << k;
    histogram.append(py::make_tuple(from, (from << 1) - 1, result.ulpHistogram[k]));
  }
  py::object first = py::none();
  if (result.first) {
    const ValueDifference& d = *result.first;
    first = py::make_tuple(d.frame, d.channel, d.imaginary ? "imag" : "real", d.a, d.b,
                           differenceKindName(d.kind),
                           d.kind == DifferenceKind::Ulps ? py::object(py::int_(d.ulps)) : py::none());
  }
  py::dict facts;
  facts["frames_compared"] = result.framesCompared;
  facts["differing_per_channel"] =
      py::array_t<std::int64_t>(static_cast<py::ssize_t>(result.differingPerChannel.size()),
                                reinterpret_cast<const std::int64_t*>(result.differingPerChannel.data()));
  facts["largest_ulp"] = result.largestUlps;
  facts["ulp_histogram"] = histogram;
  facts["nan_against_number"] = result.nanAgainstNumber;
  facts["nan_payloads_differ"] = result.nanPayloads;
  facts["nan_payloads_ignored"] = result.nanPayloadsIgnored;
  facts["first"] = first;
  facts["text"] = comparisonText(result, files);
  facts["json"] = comparisonJson(result, files);
  return facts;
}

}  // namespace

void addEngineBindings(py::module_& module) {
  module.def("read_state_file", &readState, py::arg("path"),
             "The state file at path, of either version, as (channels, complex_signal, frames,\n"
             "sections), each section a tuple (b, a, input_history, output_history,\n"
             "input_position, output_position) of float32 or complex64 arrays (histories rows x\n"
             "channels, complex where the section's histories are) and ints. OSError of the\n"
             "system's kind when it cannot be read; ValueError naming the line of a fault.");
  module.def("write_state_file", &writeState, py::arg("path"), py::arg("channels"),
             py::arg("complex_signal"), py::arg("frames"), py::arg("sections"), py::arg("version"),
             py::arg("overwrite"), py::arg("before_commit") = py::none(),
             "Saves a state, given as read_state_file gives it, as `sfilter filter --state-out`\n"
             "does: FileExistsError for anything at path unless overwrite (or for a file that\n"
             "appeared meanwhile), ValueError for a state the version cannot hold, OSError for a\n"
             "target that is not a regular file and for what the system refused.\n"
             "before_commit (a callable or None) runs once the file is staged.");
  module.def("stability_problems", &stabilityProblemsOf, py::arg("b"), py::arg("a"),
             "What keeps the binary32 filter (b, a) (1-d float32 or complex64 arrays, a[0] not\n"
             "needed to be nonzero) from giving finite outputs, in the program's words: a tuple\n"
             "of strings, empty for none.");
  module.def("compare_signals", &compareSignals, py::arg("a"), py::arg("b"), py::arg("how"),
             "Two C-ordered (frames, channels) arrays of float32 or complex64 compared value by\n"
             "value as `sfilter compare` compares, `how` a dict of names, any_nan, max_ulp, abs,\n"
             "rel, min_snr, differences, skip, lag, block, reference and integer (a pair of\n"
             "bools): a dict of sfilter.Comparison's facts, `first` a tuple (frame, channel,\n"
             "part, a_bits, b_bits, kind, ulp) or None, `text` and `json` the program's report.");
}

bool hasStabilityProblems(const py::array& b, const py::array& a) {
  // Kept under the GIL, which every caller holds: at most kMostKnown
  // filters, forgotten all at once when full.
  constexpr std::size_t kMostKnown = 256;
  static std::unordered_map<std::string, bool> known;
  // The key: each array's type number and byte count, then its bytes.
  std::string key;
  for (const py::array* coefficients : {&b, &a}) {
    const py::array contiguous = (coefficients->flags() & py::array::c_style) != 0
                                     ? *coefficients
                                     : py::array::ensure(*coefficients, py::array::c_style);
    const std::array<std::size_t, 2> head{static_cast<std::size_t>(contiguous.dtype().num()),
                                          static_cast<std::size_t>(contiguous.nbytes())};
    key.append(reinterpret_cast<const char*>(head.data()), sizeof(head));
    key.append(static_cast<const char*>(contiguous.data()), head[1]);
  }
  if (const auto found = known.find(key); found != known.end()) return found->second;
  if (known.size() >= kMostKnown) known.clear();
  const bool problems = !stabilityProblems(coefficientsOf(b), coefficientsOf(a)).empty();
  known.emplace(std::move(key), problems);
  return problems;
}

}  // namespace sfilter::python
