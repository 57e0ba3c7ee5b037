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

#include <string>
#include <vector>

#include "host/loader.h"
#include "host/zq_abort.h"
#include "python/native/numpy_host_arrays.h"
#include "python/native/split_call.h"

namespace py = pybind11;
using sfilter::python::ArrayView;

namespace {

// The Python exception type for refused and aborted calls, made once at import.
PyObject* callRefusedType = nullptr;

void raiseRefused(const std::string& identifier, const std::string& message) {
  py::object error = py::reinterpret_borrow<py::object>(callRefusedType)(message + " [" + identifier + "]");
  error.attr("identifier") = identifier;
  error.attr("message") = message;
  PyErr_SetObject(callRefusedType, error.ptr());
}

// The inputs as host arrays, and what they are made from. Views are taken
// with the GIL; the host arrays are made without it (makeHostArrays), while
// `arrays` keeps the NumPy arrays alive. A Python float is a double scalar.
class HostInputs {
 public:
  explicit HostInputs(const py::sequence& inputs) : scalars_(inputs.size()) {
    const std::size_t count = inputs.size();
    arrays_.reserve(count);
    views_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const py::handle input = inputs[i];
      if (PyFloat_CheckExact(input.ptr())) {
        scalars_[i] = PyFloat_AS_DOUBLE(input.ptr());
        views_.push_back(sfilter::python::scalarView(scalars_[i]));
        continue;
      }
      if (!py::isinstance<py::array>(input)) {
        throw py::type_error("plug-in inputs must be NumPy arrays or floats, not " +
                             py::str(py::type::of(input)).cast<std::string>());
      }
      arrays_.push_back(py::reinterpret_borrow<py::array>(input));
      views_.push_back(sfilter::python::viewOf(arrays_.back()));
    }
  }

  // Needs no GIL.
  void makeHostArrays() {
    hosts_.reserve(views_.size());
    handles_.reserve(views_.size());
    for (const ArrayView& view : views_) {
      hosts_.push_back(sfilter::python::toHostArray(view));
      handles_.push_back(hosts_.back()->handle());
    }
  }
  const std::vector<const zqArray_tag*>& handles() const { return handles_; }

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

py::list callSplit(const zq::Plugin& plugin, const py::sequence& inputs,
                   const std::vector<std::pair<std::uint64_t, std::uint64_t>>& groups,
                   std::uint64_t blockRows) {
  std::vector<sfilter::python::ChannelRange> ranges;
  for (const auto& [first, end] : groups) ranges.push_back({first, end});
  if (inputs.size() != 7) throw py::value_error("a split call takes the seven filter inputs");
  HostInputs host(inputs);
  zq::FilterOutputs result;
  {
    py::gil_scoped_release unlocked;
    host.makeHostArrays();
    result = sfilter::python::splitCall(plugin, host.handles(), ranges, blockRows);
  }
  std::vector<zq::ArrayPtr> outputs;
  outputs.push_back(std::move(result.signal));
  outputs.push_back(std::move(result.inputHistory));
  outputs.push_back(std::move(result.outputHistory));
  outputs.push_back(std::move(result.inputPosition));
  outputs.push_back(std::move(result.outputPosition));
  return toList(outputs);
}

}  // namespace

PYBIND11_MODULE(_host, m) {
  m.doc() = "The plug-in loader: one call with NumPy arrays in and out.";

  callRefusedType = PyErr_NewExceptionWithDoc(
      "sfilter._host.CallRefused",
      "A plug-in call was refused or aborted. `identifier` names the reason "
      "(\"component:reason\"), `message` says what the call held and needed.",
      PyExc_ValueError, nullptr);
  if (callRefusedType == nullptr) throw py::error_already_set();
  m.attr("CallRefused") = py::handle(callRefusedType);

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
           "The seven filter inputs (a 2-d signal, 2-d histories with a column per channel) as\n"
           "plug-in calls over channel groups (a list of [first, end) ranges covering the\n"
           "channels), side by side on one thread per group, each group's samples in blocks of\n"
           "block_rows rows in order: the five outputs of the one call, bit for bit.")
      .def("call", &call, py::arg("inputs"), py::arg("output_count"),
           "Calls the plug-in with the arrays as inputs (each a host array of its dtype's class,\n"
           "reading the NumPy array's memory in place when it has the host's layout -- see\n"
           "borrows -- else a copy; a float is a 1-by-1 double) and output_count output slots.\n"
           "Returns a list with one entry per slot: a Fortran-ordered array of the host array's\n"
           "dims, owning the host array's memory, or None where the plug-in left the slot empty.");

  m.def(
      "borrows",
      [](const py::array& array) {
        return sfilter::python::hasHostLayout(sfilter::python::viewOf(array));
      },
      py::arg("array"),
      "Whether a call reads this array in place, without a copy: a real dtype, Fortran-contiguous\n"
      "(a 1-d array is one column), aligned and not empty.");
  m.def(
      "empty",
      [](const std::vector<py::ssize_t>& shape, const py::dtype& dtype) {
        return sfilter::python::emptyFortran(dtype, shape);
      },
      py::arg("shape"), py::arg("dtype"),
      "An uninitialised Fortran-ordered array whose memory comes from the host's cache of large\n"
      "blocks, as call outputs do: no fresh pages to fault in when one of its size was freed.");
}
