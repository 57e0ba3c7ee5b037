#include "python/native/os_errors.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace sfilter::python {

[[noreturn]] void throwOsError(int number, const std::string& message) {
  const py::object probe = py::reinterpret_borrow<py::object>(PyExc_OSError)(number, "");
  const py::object kind = py::type::of(probe);
  py::object error = kind(message);
  error.attr("errno") = number;
  PyErr_SetObject(kind.ptr(), error.ptr());
  throw py::error_already_set();
}

}  // namespace sfilter::python
