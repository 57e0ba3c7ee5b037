#include "python/native/plain_call.h"

#include <pybind11/numpy.h>

// NumPy's own C API for what every small call does to its arrays (reading
// their type, shape and memory, making the outputs): field reads and one
// call, without pybind11's wrappers, which cost a share of a short call.
// Imported when the first caller is made (nativeCaller).
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "engine/calls/channel_split.h"
#include "engine/calls/pipelined_sections.h"
#include "host/loader.h"
#include "host/zq_abort.h"
#include "python/native/engine_bindings.h"
#include "python/native/numpy_host_arrays.h"

namespace py = pybind11;

namespace sfilter::python {
namespace {

// The stability verdict (hasStabilityProblems) on the last b and a asked
// about, by their type and bytes: a stream's calls ask about the same
// filter every time, and the analysis's own memo builds its key from
// Python objects first. Read and written under the GIL.
class LastVerdict {
 public:
  // The verdict on plain 1-d b and a (isPlainArray), remembered when both
  // lie contiguous in memory.
  bool problems(PyObject* b, PyObject* a) {
    PyArrayObject* const one = reinterpret_cast<PyArrayObject*>(b);
    PyArrayObject* const other = reinterpret_cast<PyArrayObject*>(a);
    if (!PyArray_IS_C_CONTIGUOUS(one) || !PyArray_IS_C_CONTIGUOUS(other)) {
      return hasStabilityProblems(py::reinterpret_borrow<py::array>(b),
                                  py::reinterpret_borrow<py::array>(a));
    }
    const std::array<int, 2> types{PyArray_TYPE(one), PyArray_TYPE(other)};
    const auto bBytes = static_cast<std::size_t>(PyArray_NBYTES(one));
    const auto aBytes = static_cast<std::size_t>(PyArray_NBYTES(other));
    const auto* const bData = static_cast<const std::byte*>(PyArray_DATA(one));
    const auto* const aData = static_cast<const std::byte*>(PyArray_DATA(other));
    if (known_ && types == types_ && bBytes == bBytes_ && bytes_.size() == bBytes + aBytes &&
        std::memcmp(bytes_.data(), bData, bBytes) == 0 &&
        std::memcmp(bytes_.data() + bBytes, aData, aBytes) == 0) {
      return problems_;
    }
    const bool found = hasStabilityProblems(py::reinterpret_borrow<py::array>(b),
                                            py::reinterpret_borrow<py::array>(a));
    bytes_.assign(bData, bData + bBytes);
    bytes_.insert(bytes_.end(), aData, aData + aBytes);
    types_ = types;
    bBytes_ = bBytes;
    problems_ = found;
    known_ = true;
    return found;
  }

 private:
  bool known_ = false;
  bool problems_ = false;
  std::array<int, 2> types_{};
  std::size_t bBytes_ = 0;
  std::vector<std::byte> bytes_;  // b's, then a's
};

// What the callable holds: the plug-in and its Python object (kept alive),
// the result type, and ndarray's own type, which inputs are checked
// against, looked up once.
struct PlainCaller {
  py::object pluginObject;
  const zq::Plugin* plugin = nullptr;
  py::object resultType;
  py::object ndarrayType;
  // Whether the plug-in is the package's own (isOwnPlugin), whose cascades
  // may be pipelined; asked once, as the answer looks the file up.
  bool ownPlugin = false;
  // The field names of a State and a SectionState, as dict keys made once.
  py::str sections{"sections"}, frames{"frames"}, complexSignal{"complex_signal"};
  std::array<py::str, 6> sectionFields{py::str("b"), py::str("a"), py::str("input_history"),
                                       py::str("output_history"), py::str("input_position"),
                                       py::str("output_position")};
  // Changes under a const caller: a memo, under the GIL.
  mutable LastVerdict verdict;
};

constexpr std::size_t kArrays = 5;  // then the two positions
constexpr std::size_t kInputs = kArrays + 2;
constexpr std::int32_t kOutputs = 5;

// A NumPy array of exactly ndarray's type, float32 or complex64 in native
// byte order, of `lowest` to `highest` dims.
bool isPlainArray(const PlainCaller& caller, PyObject* input, int lowest, int highest) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(input)) != caller.ndarrayType.ptr()) return false;
  auto* const array = reinterpret_cast<PyArrayObject*>(input);
  const int rank = PyArray_NDIM(array);
  if (rank < lowest || rank > highest) return false;
  const int type = PyArray_TYPE(array);
  return (type == NPY_FLOAT || type == NPY_CFLOAT) && PyArray_ISNOTSWAPPED(array);
}

// An ndarray's fields, for arrays isPlainArray accepts.
PyArrayObject* arrayOf(PyObject* input) { return reinterpret_cast<PyArrayObject*>(input); }

// A position taken as it is: a float, or an int float64 holds exactly (up
// to 2**53 either side).
bool plainPosition(PyObject* input, double& value) {
  if (PyFloat_CheckExact(input)) {
    value = PyFloat_AS_DOUBLE(input);
    return true;
  }
  if (!PyLong_CheckExact(input)) return false;
  int overflow = 0;
  const long long integer = PyLong_AsLongLongAndOverflow(input, &overflow);
  if (integer == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  constexpr long long kExact = 1LL << 53;
  if (overflow != 0 || integer < -kExact || integer > kExact) return false;
  value = static_cast<double>(integer);
  return true;
}

// An input as the call reads it, taken with the GIL: float32 memory already
// in the host's layout (column-major without gaps, aligned, not empty) is
// borrowed as it is; anything else (complex, C-ordered channels, strided)
// goes through its view and toHostArray.
struct PlainInput {
  std::array<std::uint64_t, 2> dims{1, 1};
  const void* data = nullptr;
  bool inPlace = false;
  ArrayView view;

  // Needs no GIL.
  zq::ArrayPtr hostArray() const {
    return inPlace ? zq::Array::borrow(zqSingleClass, zqReal, dims, data, nullptr) : toHostArray(view);
  }
};

// For an array isPlainArray accepts.
void takePlainInput(PyObject* input, PlainInput& taken) {
  PyArrayObject* const array = arrayOf(input);
  const bool complex = PyArray_TYPE(array) == NPY_CFLOAT;
  const int rank = PyArray_NDIM(array);
  const npy_intp* dimensions = PyArray_DIMS(array);
  const npy_intp* strides = PyArray_STRIDES(array);
  taken.data = PyArray_DATA(array);
  bool inPlace = !complex && reinterpret_cast<std::uintptr_t>(taken.data) % alignof(float) == 0;
  std::uint64_t expected = sizeof(float);  // wraps only for arrays of no real memory
  for (int k = 0; k < rank; ++k) {
    const auto d = static_cast<std::uint64_t>(dimensions[k]);
    taken.dims[static_cast<std::size_t>(k)] = d;
    if (d != 1 && static_cast<std::uint64_t>(strides[k]) != expected) inPlace = false;
    expected *= d;
  }
  taken.inPlace = inPlace && expected != 0;
  if (taken.inPlace) return;
  ArrayView& view = taken.view;
  view.classId = zqSingleClass;
  view.complex = complex;
  for (int k = 0; k < rank; ++k) {
    view.dims.push_back(static_cast<std::uint64_t>(dimensions[k]));
    view.strides.push_back(static_cast<std::int64_t>(strides[k]));
  }
  while (view.dims.size() < 2) {
    view.dims.push_back(1);
    view.strides.push_back(0);
  }
  view.data = static_cast<const std::byte*>(taken.data);
}

// Inputs each thread keeps from call to call, as a thread is in one call at
// a time: the positions' 1-by-1 doubles, written before each call, and an
// array per input that a small float32 input is copied into while its dims
// stay the same -- a copy of a few hundred bytes costs less than making and
// freeing a host array for it.
class ThreadInputs {
 public:
  // Inputs of at most this many elements are copied.
  static constexpr std::uint64_t kMostCopied = 512;

  ThreadInputs() {
    constexpr std::array<std::uint64_t, 2> kScalar{1, 1};
    for (std::size_t i = 0; i < 2; ++i) {
      positions_[i] = zq::Array::borrow(zqDoubleClass, zqReal, kScalar, &values_[i], nullptr);
    }
  }
  ThreadInputs(const ThreadInputs&) = delete;
  ThreadInputs& operator=(const ThreadInputs&) = delete;

  static ThreadInputs& mine() {
    thread_local ThreadInputs inputs;
    return inputs;
  }

  const zqArray_tag* position(std::size_t i, double value) {
    values_[i] = value;
    return positions_[i]->handle();
  }

  // Input `i`'s `count` float32 values of `dims`, column-major, copied into
  // this thread's array for it. Needs no GIL.
  const zqArray_tag* copied(std::size_t i, std::span<const std::uint64_t> dims, const void* data,
                            std::uint64_t count) {
    zq::ArrayPtr& array = copies_.at(i);
    if (!array || !std::ranges::equal(array->dims(), dims)) {
      array = zq::Array::create(zqSingleClass, zqReal, dims, zq::Fill::unspecified);
    }
    std::memcpy(array->handle()->realData, data, count * sizeof(float));
    return array->handle();
  }

  // Zeros of `rows` x 1 for history `i` (0 input, 1 output): a history at
  // rest. Kept from call to call, as the plug-in never writes its inputs.
  // Needs no GIL.
  const zqArray_tag* zeros(std::size_t i, std::uint64_t rows) {
    zq::ArrayPtr& array = zeros_.at(i);
    const std::array<std::uint64_t, 2> dims{rows, 1};
    if (!array || !std::ranges::equal(array->dims(), dims)) {
      array = zq::Array::create(zqSingleClass, zqReal, dims, zq::Fill::zeros);
    }
    return array->handle();
  }

 private:
  std::array<double, 2> values_{};
  std::array<zq::ArrayPtr, 2> positions_;
  std::array<zq::ArrayPtr, kArrays> copies_;
  std::array<zq::ArrayPtr, 2> zeros_;
};

// Holds the GIL's release for a scope: plain PyEval_SaveThread, as this
// thread holds the GIL and nothing here needs pybind11's thread state.
class Unlocked {
 public:
  Unlocked() : state_(PyEval_SaveThread()) {}
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;
  ~Unlocked() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// Outputs of at most this many bytes are copied into an array NumPy makes,
// and the call's own array goes back to the host's cache of small blocks for
// the next call; larger ones are handed over as they are.
constexpr std::size_t kMostCopiedOutputBytes = 4096;

// A real float32 output the call made, as a Fortran-ordered NumPy array of
// `shape` (of its element count).
py::object handOver(zq::ArrayPtr output, std::span<const npy_intp> shape) {
  std::array<npy_intp, 2> dims{};
  std::ranges::copy(shape, dims.begin());
  const int rank = static_cast<int>(shape.size());
  const std::size_t bytes = output->elementCount() * sizeof(float);
  void* const data = output->handle()->realData;
  if (bytes <= kMostCopiedOutputBytes) {
    auto made = py::reinterpret_steal<py::object>(
        PyArray_New(&PyArray_Type, rank, dims.data(), NPY_FLOAT, nullptr, nullptr, 0,
                    NPY_ARRAY_F_CONTIGUOUS, nullptr));
    if (!made) throw py::error_already_set();
    std::memcpy(PyArray_DATA(arrayOf(made.ptr())), data, bytes);
    return made;
  }
  auto made = py::reinterpret_steal<py::object>(
      PyArray_New(&PyArray_Type, rank, dims.data(), NPY_FLOAT, nullptr, data, 0, NPY_ARRAY_FARRAY,
                  nullptr));
  if (!made) throw py::error_already_set();
  // The capsule takes the array over and frees it with the NumPy array.
  py::capsule owner(output.get(), [](void* p) { const zq::ArrayPtr owned(static_cast<zq::Array*>(p)); });
  output.release();
  if (PyArray_SetBaseObject(arrayOf(made.ptr()), owner.release().ptr()) != 0) {
    throw py::error_already_set();
  }
  return made;
}

// An output shaped as the input it answers (1-d for a 1-d input).
py::object shapedLike(zq::ArrayPtr output, PyObject* input) {
  if (!output) return py::none().attr("shape");  // as the Python layer fails on a missing output
  const std::span<const npy_intp> shape(PyArray_DIMS(arrayOf(input)),
                                        static_cast<std::size_t>(PyArray_NDIM(arrayOf(input))));
  std::uint64_t count = 1;
  for (const npy_intp d : shape) count *= static_cast<std::uint64_t>(d);
  // What the plug-in gives for real data: the call's own float32 array.
  if (output->classId() == zqSingleClass && !output->isComplex() && !output->isBorrowed() &&
      output->elementCount() == count) {
    return handOver(std::move(output), shape);
  }
  const std::vector<py::ssize_t> dims(shape.begin(), shape.end());
  py::array result = toNumpy(std::move(output), dims);
  if (result.ndim() == static_cast<py::ssize_t>(shape.size()) &&
      std::equal(shape.begin(), shape.end(), result.shape(), result.shape() + result.ndim())) {
    return result;
  }
  return result.attr("reshape")(py::reinterpret_borrow<py::object>(input).attr("shape"), "F");
}

// A position output as the int the Python layer makes of it.
py::object positionOf(zq::ArrayPtr output) {
  if (output && output->classId() == zqDoubleClass && !output->isComplex() &&
      output->dims().size() == 2 && output->dims()[0] >= 1 && output->dims()[1] >= 1) {
    PyObject* integer = PyLong_FromDouble(output->real<double>()[0]);
    if (integer == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(integer);
  }
  py::object array = output ? py::object(toNumpy(std::move(output))) : py::none();
  PyObject* integer = PyNumber_Long(array[py::make_tuple(0, 0)].ptr());
  if (integer == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(integer);
}

// The call on `inputs` (handles[i] for inputs[i]) and the handles already
// in place, without the GIL.
template <std::size_t Count>
zq::CallResult callWithout(const PlainCaller& caller, const std::array<PlainInput, Count>& inputs,
                           std::array<const zqArray_tag*, kInputs>& handles) {
  ThreadInputs& kept = ThreadInputs::mine();
  const Unlocked unlocked;
  std::array<zq::ArrayPtr, Count> hosts;
  for (std::size_t i = 0; i < Count; ++i) {
    const PlainInput& input = inputs[i];
    const std::uint64_t count = input.dims[0] * input.dims[1];
    if (input.inPlace && count <= ThreadInputs::kMostCopied) {
      handles[i] = kept.copied(i, input.dims, input.data, count);
    } else {
      hosts[i] = input.hostArray();
      handles[i] = hosts[i]->handle();
    }
  }
  return caller.plugin->call(handles, kOutputs);
}

// The elements of a 1-d array.
std::uint64_t lengthOf(PyObject* vector) {
  return static_cast<std::uint64_t>(PyArray_DIM(arrayOf(vector), 0));
}

// Whether the split rule keeps the call of b and a (1-d) on the signal x
// (1-d, or rows x channels) whole on the calling thread (staysWhole), the
// call being complex when x or `complex` says so: the one test of a call's
// size this module makes, so that the Python layer plans only the calls
// the rule cuts.
bool keptWhole(PyObject* b, PyObject* a, PyObject* x, bool complex) {
  PyArrayObject* const signal = arrayOf(x);
  const std::array<std::uint64_t, 1> coefficients{lengthOf(b) + lengthOf(a)};
  CallShape shape;
  shape.rows = static_cast<std::uint64_t>(PyArray_DIM(signal, 0));
  shape.channels = PyArray_NDIM(signal) == 2 ? static_cast<std::uint64_t>(PyArray_DIM(signal, 1)) : 1;
  shape.coefficients = coefficients;
  shape.complex = complex || PyArray_TYPE(signal) == NPY_CFLOAT ||
                  PyArray_TYPE(arrayOf(b)) == NPY_CFLOAT || PyArray_TYPE(arrayOf(a)) == NPY_CFLOAT;
  return staysWhole(shape);
}

// The five outputs of one plain call (see callPlain), or nothing for inputs
// it does not take as they are.
using PlainOutputs = std::array<py::object, kOutputs>;

std::optional<PlainOutputs> plainOutputs(const PlainCaller& caller, PyObject* const* args) {
  PyObject* const b = args[0];
  PyObject* const a = args[1];
  PyObject* const x = args[2];
  PyObject* const inputHistory = args[3];
  PyObject* const outputHistory = args[4];
  double p = 0, q = 0;
  if (!isPlainArray(caller, b, 1, 1) || !isPlainArray(caller, a, 1, 1) ||
      !isPlainArray(caller, x, 1, 2) || !isPlainArray(caller, inputHistory, 1, 2) ||
      !isPlainArray(caller, outputHistory, 1, 2) || !plainPosition(args[5], p) ||
      !plainPosition(args[6], q)) {
    return std::nullopt;
  }
  const bool complexHistories = PyArray_TYPE(arrayOf(inputHistory)) == NPY_CFLOAT ||
                                PyArray_TYPE(arrayOf(outputHistory)) == NPY_CFLOAT;
  if (!keptWhole(b, a, x, complexHistories)) return std::nullopt;
  // The arguments keep the arrays alive for the call.
  std::array<PlainInput, kArrays> inputs;
  for (std::size_t i = 0; i < kArrays; ++i) takePlainInput(args[i], inputs[i]);
  ThreadInputs& kept = ThreadInputs::mine();
  std::array<const zqArray_tag*, kInputs> handles{};
  handles[5] = kept.position(0, p);
  handles[6] = kept.position(1, q);
  zq::CallResult result = callWithout(caller, inputs, handles);
  auto& outputs = result.outputs;
  return PlainOutputs{
      shapedLike(std::move(outputs[0]), x),
      shapedLike(std::move(outputs[1]), inputHistory),
      shapedLike(std::move(outputs[2]), outputHistory),
      positionOf(std::move(outputs[3])),
      positionOf(std::move(outputs[4])),
  };
}

PyObject* callPlain(const PlainCaller& caller, PyObject* const* args) {
  std::optional<PlainOutputs> items = plainOutputs(caller, args);
  if (!items) Py_RETURN_NONE;
  // What tuple.__new__ does for a subtype, without the argument tuple.
  auto* type = reinterpret_cast<PyTypeObject*>(caller.resultType.ptr());
  PyObject* made = type->tp_alloc(type, kOutputs);
  if (made == nullptr) throw py::error_already_set();
  for (std::size_t i = 0; i < kOutputs; ++i) {
    PyTuple_SET_ITEM(made, static_cast<py::ssize_t>(i), (*items)[i].release().ptr());
  }
  return made;
}

// lfilter's commonest small call: 1-d b and a, neither empty, and a short
// 1-d signal, all passing as they are, from rest; the filtered signal alone
// (the other outputs are never made into Python objects), or None.
PyObject* callShort(const PlainCaller& caller, PyObject* const* args) {
  PyObject* const b = args[0];
  PyObject* const a = args[1];
  PyObject* const x = args[2];
  if (!isPlainArray(caller, b, 1, 1) || !isPlainArray(caller, a, 1, 1) ||
      !isPlainArray(caller, x, 1, 1)) {
    Py_RETURN_NONE;
  }
  const std::uint64_t nb = lengthOf(b), na = lengthOf(a);
  if (nb == 0 || na == 0 || !keptWhole(b, a, x, false)) Py_RETURN_NONE;
  // A filter that warns takes the Python path, which warns.
  if (caller.verdict.problems(b, a)) {
    Py_RETURN_NONE;
  }
  std::array<PlainInput, 3> inputs;
  for (std::size_t i = 0; i < inputs.size(); ++i) takePlainInput(args[i], inputs[i]);
  ThreadInputs& kept = ThreadInputs::mine();
  std::array<const zqArray_tag*, kInputs> handles{};
  handles[3] = kept.zeros(0, nb);
  handles[4] = kept.zeros(1, na - 1);
  handles[5] = kept.position(0, 0.0);
  handles[6] = kept.position(1, 0.0);
  zq::CallResult result = callWithout(caller, inputs, handles);
  return shapedLike(std::move(result.outputs[0]), x).release().ptr();
}

// A new instance of `type` (a plain class whose instances keep a __dict__,
// as a frozen dataclass's do) with `fields` as its __dict__: what
// object.__new__ and a dict update make, without either's lookups.
py::object instanceWith(PyTypeObject* type, py::dict fields) {
  const auto made = py::reinterpret_steal<py::object>(type->tp_alloc(type, 0));
  if (!made || PyObject_GenericSetDict(made.ptr(), fields.ptr(), nullptr) != 0) {
    throw py::error_already_set();
  }
  return made;
}

// Whether two 1-d plain arrays hold the same dtype and bits.
bool sameCoefficients(PyObject* mine, PyObject* theirs) {
  if (mine == theirs) return true;
  PyArrayObject* const one = arrayOf(mine);
  PyArrayObject* const other = arrayOf(theirs);
  return PyArray_TYPE(one) == PyArray_TYPE(other) && PyArray_SIZE(one) == PyArray_SIZE(other) &&
         PyArray_IS_C_CONTIGUOUS(one) && PyArray_IS_C_CONTIGUOUS(other) &&
         std::memcmp(PyArray_DATA(one), PyArray_DATA(other),
                     static_cast<std::size_t>(PyArray_NBYTES(one))) == 0;
}

// lfilter's call from a state of one section and one channel, returning the
// state after: f(b, a, x, state), `state` an sfilter.State whose fields are
// read from its __dict__ (sections, frames, complex_signal; each section's
// b, a, input_history, output_history, input_position, output_position).
// None unless b and a are the state's by their bits, x is 1-d and the
// histories have one column, all passing as callPlain takes them; else
// (y, the state after), new objects of the state's and its section's types.
PyObject* callFromState(const PlainCaller& caller, PyObject* const* args) {
  PyObject* const b = args[0];
  PyObject* const a = args[1];
  PyObject* const x = args[2];
  if (!isPlainArray(caller, b, 1, 1) || !isPlainArray(caller, a, 1, 1) ||
      !isPlainArray(caller, x, 1, 1)) {
    Py_RETURN_NONE;
  }
  const auto stateFields = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(args[3], nullptr));
  if (!stateFields || !PyDict_CheckExact(stateFields.ptr())) throw py::error_already_set();
  PyObject* const sections = PyDict_GetItem(stateFields.ptr(), caller.sections.ptr());
  PyObject* const frames = PyDict_GetItem(stateFields.ptr(), caller.frames.ptr());
  PyObject* const complexSignal = PyDict_GetItem(stateFields.ptr(), caller.complexSignal.ptr());
  if (sections == nullptr || frames == nullptr || complexSignal == nullptr ||
      !PyTuple_CheckExact(sections) || PyTuple_GET_SIZE(sections) != 1) {
    Py_RETURN_NONE;
  }
  PyObject* const section = PyTuple_GET_ITEM(sections, 0);
  const auto sectionFields = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(section, nullptr));
  if (!sectionFields || !PyDict_CheckExact(sectionFields.ptr())) throw py::error_already_set();
  const std::array<py::str, 6>& names = caller.sectionFields;
  std::array<PyObject*, 6> fields{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields[i] = PyDict_GetItem(sectionFields.ptr(), names[i].ptr());
    if (fields[i] == nullptr) Py_RETURN_NONE;
  }
  const auto [sb, sa, inputHistory, outputHistory, p, q] = fields;
  if (!isPlainArray(caller, sb, 1, 1) || !isPlainArray(caller, sa, 1, 1) ||
      !isPlainArray(caller, inputHistory, 2, 2) || !isPlainArray(caller, outputHistory, 2, 2) ||
      PyArray_DIM(arrayOf(inputHistory), 1) != 1 || PyArray_DIM(arrayOf(outputHistory), 1) != 1 ||
      !sameCoefficients(b, sb) || !sameCoefficients(a, sa) ||
      caller.verdict.problems(sb, sa)) {
    Py_RETURN_NONE;
  }
  const std::array<PyObject*, kInputs> inputs{sb, sa, x, inputHistory, outputHistory, p, q};
  std::optional<PlainOutputs> result = plainOutputs(caller, inputs.data());
  if (!result) Py_RETURN_NONE;
  const auto set = [](py::dict& dict, const py::str& key, PyObject* value) {
    if (PyDict_SetItem(dict.ptr(), key.ptr(), value) != 0) throw py::error_already_set();
  };
  py::dict after;
  set(after, names[0], sb);
  set(after, names[1], sa);
  for (std::size_t i = 1; i < kOutputs; ++i) set(after, names[i + 1], (*result)[i].ptr());
  const py::object next = instanceWith(Py_TYPE(section), std::move(after));
  const auto length = py::reinterpret_steal<py::object>(
      PyLong_FromSsize_t(PyArray_DIM(arrayOf(x), 0)));
  const auto framesAfter = py::reinterpret_steal<py::object>(PyNumber_Add(frames, length.ptr()));
  if (!framesAfter) throw py::error_already_set();
  const bool complexAfter = complexSignal == Py_True || PyArray_TYPE(arrayOf(x)) == NPY_CFLOAT;
  PyObject* const sectionsAfter = PyTuple_Pack(1, next.ptr());
  if (sectionsAfter == nullptr) throw py::error_already_set();
  py::dict state;
  set(state, caller.sections, py::reinterpret_steal<py::object>(sectionsAfter).ptr());
  set(state, caller.frames, framesAfter.ptr());
  set(state, caller.complexSignal, complexAfter ? Py_True : Py_False);
  const py::object made = instanceWith(Py_TYPE(args[3]), std::move(state));
  PyObject* pair = PyTuple_Pack(2, (*result)[0].ptr(), made.ptr());
  if (pair == nullptr) throw py::error_already_set();
  return pair;
}

// The Python error for the exception being handled, as the module's
// translator and pybind11's own raise it for its bound functions.
void setPythonError() {
  try {
    throw;
  } catch (const zq::CallError& error) {
    raiseRefused(error.identifier(), error.what());
  } catch (const zq::HostAbort& abort) {
    raiseRefused(abort.identifier(), abort.what());
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "an unknown exception escaped a plug-in call");
  }
}

constexpr Py_ssize_t kSectionFields = 6;

// How many cascades pipelinedCascade has run (pipelinedCascadeCount).
std::atomic<std::uint64_t> pipelinedCascades{0};

// The cascade's sections through x pipelined across lanes (filterPipelined),
// the same bits as one call per section, when the plug-in is the package's
// own, every section's inputs pass as callPlain takes them and the cascade
// qualifies; the result callCascade returns for it, or nothing (nothing
// touched) for callCascade to make the calls.
std::optional<py::object> pipelinedCascade(const PlainCaller& caller, PyObject* sections,
                                           PyObject* x) {
  if (!caller.ownPlugin || !isPlainArray(caller, x, 1, 2)) return std::nullopt;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sections);
  if (count < 2) return std::nullopt;
  struct Section {
    std::array<PlainInput, 4> arrays;  // b, a, input history, output history
    double p = 0, q = 0;
  };
  std::vector<Section> taken(static_cast<std::size_t>(count));
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* const section = PySequence_Fast_GET_ITEM(sections, k);
    if (!PyTuple_CheckExact(section) || PyTuple_GET_SIZE(section) != kSectionFields) {
      return std::nullopt;
    }
    PyObject* const b = PyTuple_GET_ITEM(section, 0);
    PyObject* const a = PyTuple_GET_ITEM(section, 1);
    PyObject* const inputHistory = PyTuple_GET_ITEM(section, 2);
    PyObject* const outputHistory = PyTuple_GET_ITEM(section, 3);
    Section& mine = taken[static_cast<std::size_t>(k)];
    if (!isPlainArray(caller, b, 1, 1) || !isPlainArray(caller, a, 1, 1) ||
        !isPlainArray(caller, inputHistory, 1, 2) || !isPlainArray(caller, outputHistory, 1, 2) ||
        !plainPosition(PyTuple_GET_ITEM(section, 4), mine.p) ||
        !plainPosition(PyTuple_GET_ITEM(section, 5), mine.q)) {
      return std::nullopt;
    }
    const bool complexHistories = PyArray_TYPE(arrayOf(inputHistory)) == NPY_CFLOAT ||
                                  PyArray_TYPE(arrayOf(outputHistory)) == NPY_CFLOAT;
    if (!keptWhole(b, a, x, complexHistories)) return std::nullopt;
    const std::array<PyObject*, 4> arrays{b, a, inputHistory, outputHistory};
    for (std::size_t i = 0; i < arrays.size(); ++i) takePlainInput(arrays[i], mine.arrays[i]);
  }
  PlainInput signal;
  takePlainInput(x, signal);
  std::vector<zq::FilterInputs> inputs(taken.size());
  std::optional<zq::FilterOutputs> result;
  {
    // The sections (held by the caller's list) keep the arrays alive.
    const Unlocked unlocked;
    for (std::size_t k = 0; k < taken.size(); ++k) {
      const Section& section = taken[k];
      zq::FilterInputs& into = inputs[k];
      into.b = section.arrays[0].hostArray();
      into.a = section.arrays[1].hostArray();
      // The histories are updated in place: copies, never the caller's memory.
      into.inputHistory = section.arrays[2].hostArray();
      into.outputHistory = section.arrays[3].hostArray();
      for (zq::ArrayPtr* history : {&into.inputHistory, &into.outputHistory}) {
        if ((*history)->isBorrowed()) *history = (*history)->clone();
      }
      into.inputPosition = zq::Array::createDoubleScalar(section.p);
      into.outputPosition = zq::Array::createDoubleScalar(section.q);
    }
    const zq::ArrayPtr block = signal.hostArray();
    result = filterPipelined(inputs, *block, {});
  }
  if (!result) return std::nullopt;
  pipelinedCascades.fetch_add(1, std::memory_order_relaxed);
  py::list after;
  for (Py_ssize_t k = 0; k < count; ++k) {
    PyObject* const section = PySequence_Fast_GET_ITEM(sections, k);
    zq::FilterInputs& done = inputs[static_cast<std::size_t>(k)];
    PyObject* next = PyTuple_New(kSectionFields);
    if (next == nullptr) throw py::error_already_set();
    const auto made = py::reinterpret_steal<py::object>(next);
    PyTuple_SET_ITEM(next, 0, py::handle(PyTuple_GET_ITEM(section, 0)).inc_ref().ptr());
    PyTuple_SET_ITEM(next, 1, py::handle(PyTuple_GET_ITEM(section, 1)).inc_ref().ptr());
    PyTuple_SET_ITEM(next, 2,
                     shapedLike(std::move(done.inputHistory), PyTuple_GET_ITEM(section, 2)).release().ptr());
    PyTuple_SET_ITEM(next, 3,
                     shapedLike(std::move(done.outputHistory), PyTuple_GET_ITEM(section, 3)).release().ptr());
    PyTuple_SET_ITEM(next, 4, positionOf(std::move(done.inputPosition)).release().ptr());
    PyTuple_SET_ITEM(next, 5, positionOf(std::move(done.outputPosition)).release().ptr());
    after.append(made);
  }
  return py::make_tuple(shapedLike(std::move(result->signal), x), std::move(after));
}

// A cascade's sections one call after another, each section's output the
// next one's signal, for as long as each call's inputs pass as they are;
// pipelined in one pass when they may be (pipelinedCascade).
py::object callCascade(const PlainCaller& caller, PyObject* sections, PyObject* x) {
  py::list after;
  py::object signal = py::reinterpret_borrow<py::object>(x);
  if (PyList_CheckExact(sections) || PyTuple_CheckExact(sections)) {
    // Held for the calls: they run without the GIL.
    const auto kept = py::reinterpret_borrow<py::object>(sections);
    if (std::optional<py::object> pipelined = pipelinedCascade(caller, sections, x)) {
      return std::move(*pipelined);
    }
    for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(sections); ++k) {
      const auto section = py::reinterpret_borrow<py::object>(PySequence_Fast_GET_ITEM(sections, k));
      if (!PyTuple_CheckExact(section.ptr()) || PyTuple_GET_SIZE(section.ptr()) != kSectionFields) {
        break;
      }
      const std::array<PyObject*, kInputs> inputs{
          PyTuple_GET_ITEM(section.ptr(), 0), PyTuple_GET_ITEM(section.ptr(), 1), signal.ptr(),
          PyTuple_GET_ITEM(section.ptr(), 2), PyTuple_GET_ITEM(section.ptr(), 3),
          PyTuple_GET_ITEM(section.ptr(), 4), PyTuple_GET_ITEM(section.ptr(), 5)};
      std::optional<PlainOutputs> result = plainOutputs(caller, inputs.data());
      if (!result) break;
      PyObject* next = PyTuple_New(kSectionFields);
      if (next == nullptr) throw py::error_already_set();
      PyTuple_SET_ITEM(next, 0, py::handle(inputs[0]).inc_ref().ptr());
      PyTuple_SET_ITEM(next, 1, py::handle(inputs[1]).inc_ref().ptr());
      for (Py_ssize_t i = 1; i < static_cast<Py_ssize_t>(kOutputs); ++i) {
        PyTuple_SET_ITEM(next, i + 1, (*result)[static_cast<std::size_t>(i)].release().ptr());
      }
      after.append(py::reinterpret_steal<py::object>(next));
      signal = std::move((*result)[0]);
    }
  }
  return py::make_tuple(std::move(signal), std::move(after));
}

// The native caller, as Python calls it: its arguments say which call it
// makes (see nativeCaller), and its exceptions become Python errors.
PyObject* nativeCall(PyObject* self, PyObject* const* args, Py_ssize_t count) noexcept {
  const auto* caller = static_cast<const PlainCaller*>(PyCapsule_GetPointer(self, nullptr));
  if (caller == nullptr) return nullptr;
  try {
    switch (count) {
      case static_cast<Py_ssize_t>(kInputs): return callPlain(*caller, args);
      case 3: return callShort(*caller, args);
      case 4: return callFromState(*caller, args);
      case 2: return callCascade(*caller, args[0], args[1]).release().ptr();
      default:
        PyErr_Format(PyExc_TypeError,
                     "the native caller takes 7 arguments (one call), 3 (b, a, x from rest), 4 "
                     "(b, a, x, state) or 2 (sections, x), not %zd",
                     count);
        return nullptr;
    }
  } catch (...) {
    setPythonError();
    return nullptr;
  }
}

void freeCaller(PyObject* capsule) {
  const std::unique_ptr<PlainCaller> owned(
      static_cast<PlainCaller*>(PyCapsule_GetPointer(capsule, nullptr)));
}

PyMethodDef nativeCallDef = {
    "native_call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&nativeCall)),
    METH_FASTCALL,
    "native_call(b, a, x, input_history, output_history, input_position, output_position)\n"
    "native_call(b, a, x)\n"
    "native_call(b, a, x, state)\n"
    "native_call(sections, x)\n"
    "--\n\n"
    "One plug-in call, a short one from rest or a cascade of them, on inputs passed on\n"
    "as they are, or None (see native_caller)."};

// The type CallRefused, made once when the module is imported.
PyObject* callRefusedType = nullptr;

}  // namespace

std::uint64_t pipelinedCascadeCount() { return pipelinedCascades.load(std::memory_order_relaxed); }

PyObject* makeCallRefusedType() {
  callRefusedType = PyErr_NewExceptionWithDoc(
      "sfilter._host.CallRefused",
      "A plug-in call was refused or aborted. `identifier` names the reason "
      "(\"component:reason\"), `message` says what the call held and needed.",
      PyExc_ValueError, nullptr);
  if (callRefusedType == nullptr) throw py::error_already_set();
  return callRefusedType;
}

void raiseRefused(const std::string& identifier, const std::string& message) {
  py::object error = py::reinterpret_borrow<py::object>(callRefusedType)(message + " [" + identifier + "]");
  error.attr("identifier") = identifier;
  error.attr("message") = message;
  PyErr_SetObject(callRefusedType, error.ptr());
}

py::object nativeCaller(const py::object& plugin, const py::object& resultType) {
  if (!py::isinstance<zq::Plugin>(plugin)) {
    throw py::type_error("plugin must be an sfilter._host.Plugin, not " +
                         py::str(py::type::of(plugin)).cast<std::string>());
  }
  if (!PyType_Check(resultType.ptr()) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(resultType.ptr()), &PyTuple_Type)) {
    throw py::type_error("result_type must be a tuple type");
  }
  if (PyArray_API == nullptr && _import_array() < 0) throw py::error_already_set();
  auto caller = std::make_unique<PlainCaller>();
  caller->pluginObject = plugin;
  caller->plugin = &plugin.cast<const zq::Plugin&>();
  caller->resultType = resultType;
  caller->ndarrayType = py::module_::import("numpy").attr("ndarray");
  caller->ownPlugin = isOwnPlugin(*caller->plugin);
  PyObject* holder = PyCapsule_New(caller.get(), nullptr, &freeCaller);
  if (holder == nullptr) throw py::error_already_set();
  caller.release();  // the capsule's now
  const auto self = py::reinterpret_steal<py::object>(holder);
  PyObject* function = PyCFunction_New(&nativeCallDef, self.ptr());
  if (function == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(function);
}

}  // namespace sfilter::python
