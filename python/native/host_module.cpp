// sfilter._host: the plug-in loader for Python. Opens a plug-in and makes one
// call with NumPy arrays as inputs, handing back NumPy arrays; the call itself
// runs without the GIL, so calls from several threads run at once.
//
// A call the plug-in refuses, or that a host operation aborts, raises
// CallRefused (a ValueError) carrying the call's identifier; a plug-in that
// cannot be loaded raises OSError.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/loader.h"
#include "host/zq_abort.h"
#include "engine/calls/pipelined_sections.h"
#include "python/native/engine_bindings.h"
#include "python/native/numpy_host_arrays.h"
#include "python/native/plain_call.h"
#include "python/native/signal_file_bindings.h"
#include "python/native/profile_layout_bindings.h"
#include "python/native/profile_bindings.h"
#include "python/native/split_call.h"
#include "python/native/split_rule_bindings.h"

namespace py = pybind11;
using sfilter::python::ArrayView;

namespace {

using sfilter::python::raiseRefused;

// The inputs as host arrays, and what they are made from. Views are taken
// with the GIL; the host arrays are made without it (makeHostArrays), while
// `arrays` keeps the NumPy arrays alive. A Python float is a double scalar.
class HostInputs {
 public:
  // Room for `count` inputs, added in order with add() or addScalar().
  explicit HostInputs(std::size_t count) : scalars_(count) {
    arrays_.reserve(count);
    views_.reserve(count);
  }
  explicit HostInputs(const py::sequence& inputs) : HostInputs(inputs.size()) {
    const std::size_t count = inputs.size();
    for (std::size_t i = 0; i < count; ++i) add(inputs[i]);
  }

  void add(py::handle input) {
    if (PyFloat_CheckExact(input.ptr())) {
      addScalar(PyFloat_AS_DOUBLE(input.ptr()));
      return;
    }
    if (!py::isinstance<py::array>(input)) {
      throw py::type_error("plug-in inputs must be NumPy arrays or floats, not " +
                           py::str(py::type::of(input)).cast<std::string>());
    }
    arrays_.push_back(py::reinterpret_borrow<py::array>(input));
    views_.push_back(sfilter::python::viewOf(arrays_.back()));
  }
  void addScalar(double value) {
    double& slot = scalars_.at(views_.size());
    slot = value;
    views_.push_back(sfilter::python::scalarView(slot));
  }

  // Needs no GIL. The input `skipped` gets no host array (a null handle).
  void makeHostArrays(std::size_t skipped = SIZE_MAX) {
    hosts_.reserve(views_.size());
    handles_.reserve(views_.size());
    for (std::size_t i = 0; i < views_.size(); ++i) {
      hosts_.push_back(i == skipped ? nullptr : sfilter::python::toHostArray(views_[i]));
      handles_.push_back(i == skipped ? nullptr : hosts_.back()->handle());
    }
  }
  const std::vector<const zqArray_tag*>& handles() const { return handles_; }
  const ArrayView& view(std::size_t i) const { return views_.at(i); }

 private:
  std::vector<py::array> arrays_;
  std::vector<double> scalars_;  // never grows: views point into it
  std::vector<ArrayView> views_;
  std::vector<zq::ArrayPtr> hosts_;  // destroyed before arrays_, which they may borrow from
  std::vector<const zqArray_tag*> handles_;
};

py::list toList(std::vector<zq::ArrayPtr>& arrays) {
  py::list outputs;
  for (zq::ArrayPtr& output : arrays) {
    if (output) {
      outputs.append(sfilter::python::toNumpy(std::move(output)));
    } else {
      outputs.append(py::none());
    }
  }
  return outputs;
}

// The plug-in fills five outputs; more slots would only cost memory (2^31 of
// them, the process).
constexpr std::int32_t kMostOutputs = 5;

py::list call(const zq::Plugin& plugin, const py::sequence& inputs, std::int32_t outputCount) {
  if (outputCount < 0 || outputCount > kMostOutputs) {
    throw py::value_error("output_count must be 0 to " + std::to_string(kMostOutputs) +
                          " (the plug-in fills five outputs), not " + std::to_string(outputCount));
  }
  HostInputs host(inputs);
  zq::CallResult result;
  {
    py::gil_scoped_release unlocked;
    host.makeHostArrays();
    result = plugin.call(host.handles(), outputCount);
  }
  return toList(result.outputs);
}

// The signal of a split call left where it is, for the groups to move block
// by block: complex64 columns (which the host would otherwise split whole
// first) and frames (which it would transpose whole first). Real columns are
// borrowed as they are, and anything else is copied whole.
std::optional<sfilter::python::SignalMemory> signalInPlace(const ArrayView& view) {
  using sfilter::python::SignalMemory;
  if (view.classId != zqSingleClass || view.dims.size() != 2 || view.elementCount() == 0 ||
      sfilter::python::hasHostLayout(view)) {
    return std::nullopt;
  }
  SignalMemory signal;
  signal.complex = view.complex;
  signal.data = reinterpret_cast<const float*>(view.data);
  signal.rows = view.dims[0];
  signal.columns = view.dims[1];
  if (sfilter::python::hasPairLayout(view)) {
    signal.layout = SignalMemory::Layout::pairColumns;
    return signal;
  }
  signal.frameStride = sfilter::python::frameStrideOf(view);
  if (signal.frameStride == 0) return std::nullopt;
  signal.layout = SignalMemory::Layout::frames;
  return signal;
}

py::list callSplit(const zq::Plugin& plugin, const py::sequence& inputs,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& groups,
                   std::uint64_t blockRows, std::uint64_t speculationThreads) {
  std::vector<sfilter::python::ChannelRange> ranges;
  for (const auto& [first, end] : groups) ranges.push_back({first, end});
  if (inputs.size() < 7 || (inputs.size() - 7) % sfilter::python::kSectionInputs != 0) {
    throw py::value_error("a split call takes the seven filter inputs, then six (b, a, the "
                          "histories and positions) for each further section, not " +
                          std::to_string(inputs.size()));
  }
  HostInputs host(inputs);
  constexpr std::size_t kSignal = 2;
  const std::optional<sfilter::python::SignalMemory> signal = signalInPlace(host.view(kSignal));
  // Complex single outputs are joined into their NumPy array block by block.
  bool complex = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) complex = complex || host.view(i).complex;
  const bool single = host.view(kSignal).classId == zqSingleClass;
  std::optional<py::array> pairs;  // (a default py::array is an empty array, not none)
  if (complex && single) {
    const std::array<py::ssize_t, 2> shape{static_cast<py::ssize_t>(host.view(kSignal).dims[0]),
                                           static_cast<py::ssize_t>(host.view(kSignal).dims[1])};
    pairs = sfilter::python::emptyFortran(py::dtype("complex64"), shape);
  }
  float* outputPairs = pairs ? static_cast<float*>(pairs->mutable_data()) : nullptr;
  sfilter::python::SplitOutputs result;
  {
    py::gil_scoped_release unlocked;
    host.makeHostArrays(signal ? kSignal : SIZE_MAX);
    result = sfilter::python::splitCall(plugin, host.handles(), ranges, blockRows,
                                        signal ? &*signal : nullptr, outputPairs,
                                        speculationThreads);
  }
  std::vector<zq::ArrayPtr> arrays;
  arrays.push_back(std::move(result.signal));  // null when joined into `pairs`
  for (zq::FilterInputs& section : result.sections) {
    arrays.push_back(std::move(section.inputHistory));
    arrays.push_back(std::move(section.outputHistory));
    arrays.push_back(std::move(section.inputPosition));
    arrays.push_back(std::move(section.outputPosition));
  }
  py::list outputs = toList(arrays);
  if (pairs) outputs[0] = *pairs;
  return outputs;
}

}  // namespace

PYBIND11_MODULE(_host, m) {
  m.doc() = "The plug-in loader: one call with NumPy arrays in and out.";

  m.attr("CallRefused") = py::handle(sfilter::python::makeCallRefusedType());

  py::register_exception_translator([](std::exception_ptr thrown) {
    try {
      if (thrown) std::rethrow_exception(thrown);
    } catch (const zq::CallError& error) {
      raiseRefused(error.identifier(), error.what());
    } catch (const zq::HostAbort& abort) {
      // Making an input array can fail before any call starts (too large, say).
      raiseRefused(abort.identifier(), abort.what());
    } catch (const zq::LoadError& error) {
      PyErr_SetString(PyExc_OSError, error.what());
    }
  });

  m.attr("BUILD_PLUGIN_PATH") = SFILTER_PLUGIN_BUILD_PATH;
  m.def("mark_own_plugin", &sfilter::markOwnPlugin, py::arg("file"),
        "Marks the package's default plug-in file, the one built with this module, so that\n"
        "split calls through it may be computed without it (engine/calls/pipelined_sections.h).");
  sfilter::python::addSplitRule(m);

  py::class_<zq::Plugin>(m, "Plugin", "A loaded plug-in. Calls may be made from several threads at once.")
      .def(py::init(&zq::Plugin::open), py::arg("file"), "Loads the plug-in file.")
      .def_property_readonly("file", &zq::Plugin::file)
      .def_property_readonly(
          "version",
          [](const zq::Plugin& plugin) {
            const zq::ApiVersion version = plugin.version();
            return py::make_tuple(version.first, version.second);
          },
          "The interface version the plug-in reports, as (first, second).")
      .def("call_split", &callSplit, py::arg("inputs"), py::arg("groups"), py::arg("block_rows"),
           py::arg("speculation_threads") = 0,
           "The seven filter inputs (a 2-d signal, 2-d histories with a column per channel) as\n"
           "plug-in calls over channel groups (a list of [first, end) ranges covering the\n"
           "channels), side by side on one thread per group, each group's samples in blocks of\n"
           "block_rows rows in order: the five outputs of the one call, bit for bit.\n"
           "Six more inputs per further section of a cascade (b, a, input_history,\n"
           "output_history, input_position, output_position) pass each block through every\n"
           "section in turn; the outputs are then the last section's signal and the four\n"
           "history and position outputs of each section in order. With speculation_threads,\n"
           "a group that leaves those threads' lanes idle is filtered along its length when\n"
           "its filter converges.")
      .def("call", &call, py::arg("inputs"), py::arg("output_count"),
           "Calls the plug-in with the arrays as inputs (each a host array of its dtype's class,\n"
           "reading the NumPy array's memory in place when it has the host's layout -- see\n"
           "borrows -- else a copy; a float is a 1-by-1 double) and output_count output slots.\n"
           "Returns a list with one entry per slot: a Fortran-ordered array of the host array's\n"
           "dims, owning the host array's memory, or None where the plug-in left the slot empty.");

  m.def("pipelined_cascade_count", &sfilter::python::pipelinedCascadeCount,
        "How many cascades the native callers have run with their sections pipelined\n"
        "across lanes (the package's own plug-in only) since import.");
  m.def("native_caller", &sfilter::python::nativeCaller, py::arg("plugin"), py::arg("result_type"),
        "The package's native entry for small calls on inputs passed on as they are (float32 or\n"
        "complex64 ndarrays, float or exact int positions, calls the split rule keeps whole on\n"
        "one thread), a function of three forms:\n"
        "f(b, a, x, input_history, output_history, input_position, output_position): one call,\n"
        "  as result_type(y, input_history, output_history, input_position, output_position)\n"
        "  shaped as the inputs, or None for inputs that need converting;\n"
        "f(b, a, x): x (1-d) filtered from rest through 1-d, non-empty b and a, the output\n"
        "  signal alone, or None;\n"
        "f(sections, x): each section, a tuple (b, a, input_history, output_history,\n"
        "  input_position, output_position), filtered in turn by one call, x first and each\n"
        "  output the next one's signal, as long as each call's inputs pass as they are:\n"
        "  (y, the tuples of the sections that ran, their histories and positions after).");

  sfilter::python::addEngineBindings(m);
  sfilter::python::addSignalFileBindings(m);
  sfilter::python::addProfileLayoutBindings(m);
  sfilter::python::addProfileBindings(m);

  m.def(
      "borrows",
      [](const py::array& array) {
        return sfilter::python::hasHostLayout(sfilter::python::viewOf(array));
      },
      py::arg("array"),
      "Whether a call reads this array in place, without a copy: a real dtype, Fortran-contiguous\n"
      "(a 1-d array is one column), aligned and not empty.");
}
