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

py::list call(const zq::Plugin& plugin, const py::sequence& inputs, std::int32_t outputCount) {
  // Views first, with the GIL: the arrays stay referenced by `arrays` while
  // their data is copied without it. A Python float is a double scalar.
  const std::size_t count = inputs.size();
  std::vector<py::array> arrays;
  std::vector<double> scalars(count);  // never grows: views point into it
  std::vector<ArrayView> views;
  arrays.reserve(count);
  views.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const py::handle input = inputs[i];
    if (PyFloat_CheckExact(input.ptr())) {
      scalars[i] = PyFloat_AS_DOUBLE(input.ptr());
      views.push_back(sfilter::python::scalarView(scalars[i]));
      continue;
    }
    if (!py::isinstance<py::array>(input)) {
      throw py::type_error("plug-in inputs must be NumPy arrays or floats, not " +
                           py::str(py::type::of(input)).cast<std::string>());
    }
    arrays.push_back(py::reinterpret_borrow<py::array>(input));
    views.push_back(sfilter::python::viewOf(arrays.back()));
  }

  zq::CallResult result;
  {
    py::gil_scoped_release unlocked;
    std::vector<zq::ArrayPtr> hostInputs;
    std::vector<const zqArray_tag*> handles;
    hostInputs.reserve(views.size());
    handles.reserve(views.size());
    for (const ArrayView& view : views) {
      hostInputs.push_back(sfilter::python::toHostArray(view));
      handles.push_back(hostInputs.back()->handle());
    }
    result = plugin.call(handles, outputCount);
  }

  py::list outputs;
  for (zq::ArrayPtr& output : result.outputs) {
    if (output) {
      outputs.append(sfilter::python::toNumpy(std::move(output)));
    } else {
      outputs.append(py::none());
    }
  }
  return outputs;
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
