#include "python/native/numpy_host_arrays.h"

#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/calls/frame_transpose.h"
#include "host/element_types.h"
#include "numerics/complex_parts.h"

namespace py = pybind11;

namespace sfilter::python {
namespace {

bool nativeByteOrder(char order) {
  constexpr char native = std::endian::native == std::endian::little ? '<' : '>';
  return order == '=' || order == '|' || order == native;
}

// The C++ type NumPy knows each row of zq::kElementTypes by. Naming a dtype
// by its string costs a lookup for every output of every call; by its
// type, next to nothing.
using RowTypes = std::tuple<bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t,
                            std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, float,
                            double, std::complex<float>, std::complex<double>>;

template <class T>
constexpr char kindOf() {
  if constexpr (std::is_same_v<T, bool>) return 'b';
  else if constexpr (std::is_floating_point_v<T>) return 'f';
  else if constexpr (std::is_integral_v<T>) return std::is_signed_v<T> ? 'i' : 'u';
  else return 'c';
}

template <std::size_t... Row>
constexpr bool rowTypesMatch(std::index_sequence<Row...>) {
  return ((sizeof(std::tuple_element_t<Row, RowTypes>) == zq::kElementTypes[Row].itemSize &&
           kindOf<std::tuple_element_t<Row, RowTypes>>() == zq::kElementTypes[Row].kind) &&
          ...);
}
constexpr auto kRows = std::make_index_sequence<zq::kElementTypes.size()>();
static_assert(std::tuple_size_v<RowTypes> == zq::kElementTypes.size() && rowTypesMatch(kRows));

template <std::size_t... Row>
py::dtype dtypeOfRow(std::size_t row, std::index_sequence<Row...>) {
  using Make = py::dtype (*)();
  static constexpr Make kMake[] = {&py::dtype::of<std::tuple_element_t<Row, RowTypes>>...};
  return kMake[row]();
}

py::dtype dtypeOf(const zq::Array& array) {
  const zq::ElementType* type = zq::elementTypeOf(array.classId(), array.isComplex());
  if (type == nullptr) {
    const bool known = zq::elementTypeOf(array.classId(), false) != nullptr;
    throw py::type_error(std::string(known ? "the host returned a complex array of class "
                                           : "the host returned an array of class ") +
                         zq::className(array.classId()) + ", which has no NumPy dtype");
  }
  return dtypeOfRow(static_cast<std::size_t>(type - zq::kElementTypes.data()), kRows);
}

// Rows that are not contiguous are copied a tile at a time across every
// column, so a C-ordered (samples, channels) array is read through the cache
// once rather than once per channel.
constexpr std::uint64_t kTileRows = 256;

// Copies one part (bytes [offset, offset + Size) of every element) into
// `out`, column-major: rows fastest, then the remaining dims in order.
template <std::size_t Size>
void gatherPart(const ArrayView& view, std::size_t offset, std::byte* out) {
  const std::uint64_t rows = view.dims[0];
  const std::int64_t rowStride = view.strides[0];
  const bool contiguousRows = rowStride == static_cast<std::int64_t>(Size);
  const std::uint64_t tile = contiguousRows ? rows : kTileRows;
  const std::size_t rank = view.dims.size();
  std::uint64_t columns = 1;
  for (std::size_t k = 1; k < rank; ++k) columns *= view.dims[k];
  std::vector<std::uint64_t> index(rank);
  for (std::uint64_t first = 0; first < rows; first += tile) {
    const std::uint64_t count = std::min(tile, rows - first);
    std::fill(index.begin(), index.end(), 0);
    for (std::uint64_t c = 0; c < columns; ++c) {
      std::int64_t start = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(first) * rowStride;
      for (std::size_t k = 1; k < rank; ++k) start += static_cast<std::int64_t>(index[k]) * view.strides[k];
      const std::byte* from = view.data + start;
      std::byte* to = out + (c * rows + first) * Size;
      if (contiguousRows) {
        std::memcpy(to, from, count * Size);
      } else {
        for (std::uint64_t r = 0; r < count; ++r) {
          std::memcpy(to + r * Size, from + static_cast<std::int64_t>(r) * rowStride, Size);
        }
      }
      for (std::size_t k = 1; k < rank; ++k) {
        if (++index[k] < view.dims[k]) break;
        index[k] = 0;
      }
    }
  }
}

void copyPart(const ArrayView& view, std::size_t offset, std::size_t size, std::byte* out) {
  switch (size) {
    case 1: return gatherPart<1>(view, offset, out);
    case 2: return gatherPart<2>(view, offset, out);
    case 4: return gatherPart<4>(view, offset, out);
    case 8: return gatherPart<8>(view, offset, out);
    default: throw std::logic_error("no host class has elements of " + std::to_string(size) + " bytes");
  }
}

// The two parts of an array into pairs. Float parts go through the
// numerics library's vector moves, which move bits, so every pattern
// (signalling NaNs too) arrives unchanged.
template <class Part>
void interleave(const zq::Array& array, std::complex<Part>* out) {
  const auto re = array.real<Part>();
  const auto im = array.imag<Part>();
  if constexpr (std::is_same_v<Part, float>) {
    interleaveParts(re.data(), im.data(), re.size(), reinterpret_cast<float*>(out));
  } else {
    for (std::size_t i = 0; i < re.size(); ++i) out[i] = {re[i], im[i]};
  }
}

std::string nameOf(const py::dtype& dtype) { return py::str(static_cast<const py::handle&>(dtype)); }

}  // namespace

ArrayView viewOf(const py::array& array) {
  const py::dtype dtype = array.dtype();
  ArrayView view;
  const zq::ElementType* type =
      zq::elementTypeOf(dtype.kind(), static_cast<std::size_t>(dtype.itemsize()));
  if (type == nullptr) {
    throw py::type_error("an array of dtype " + nameOf(dtype) +
                         " has no host class (bool, int8 to uint64, float32, float64, "
                         "complex64 or complex128)");
  }
  if (!nativeByteOrder(dtype.byteorder())) {
    throw py::type_error("an array of dtype " + nameOf(dtype) +
                         " is not in native byte order; convert it with astype first");
  }
  view.classId = type->classId;
  view.complex = type->complex;
  const auto rank = static_cast<std::size_t>(array.ndim());
  for (std::size_t k = 0; k < rank; ++k) {
    view.dims.push_back(static_cast<std::uint64_t>(array.shape(static_cast<py::ssize_t>(k))));
    view.strides.push_back(static_cast<std::int64_t>(array.strides(static_cast<py::ssize_t>(k))));
  }
  while (view.dims.size() < 2) {
    view.dims.push_back(1);
    view.strides.push_back(0);
  }
  view.data = static_cast<const std::byte*>(array.data());
  return view;
}

ArrayView scalarView(const double& value) {
  ArrayView view;
  view.classId = zqDoubleClass;
  for (int k = 0; k < 2; ++k) {
    view.dims.push_back(1);
    view.strides.push_back(0);
  }
  view.data = reinterpret_cast<const std::byte*>(&value);
  return view;
}

bool hasPairLayout(const ArrayView& view) {
  if (!view.complex) return false;
  const auto size = static_cast<std::int64_t>(2 * zq::elementSize(view.classId));
  if (reinterpret_cast<std::uintptr_t>(view.data) % alignof(float) != 0) return false;
  std::int64_t expected = size;
  for (std::size_t k = 0; k < view.dims.size(); ++k) {
    if (view.dims[k] != 1 && view.strides[k] != expected) return false;
    expected *= static_cast<std::int64_t>(view.dims[k]);
  }
  return true;
}

std::uint64_t frameStrideOf(const ArrayView& view) {
  if (zq::elementSize(view.classId) != sizeof(float) || view.dims.size() != 2 ||
      reinterpret_cast<std::uintptr_t>(view.data) % alignof(float) != 0) {
    return 0;
  }
  const std::int64_t part = sizeof(float), item = view.complex ? 2 * part : part;
  const std::int64_t stride = view.strides[0];
  if (view.strides[1] != item || stride <= 0 || stride % part != 0) return 0;
  return static_cast<std::uint64_t>(stride / part);
}

bool hasHostLayout(const ArrayView& view) {
  if (view.complex || view.elementCount() == 0) return false;
  const auto size = static_cast<std::int64_t>(zq::elementSize(view.classId));
  if (reinterpret_cast<std::uintptr_t>(view.data) % static_cast<std::uintptr_t>(size) != 0) {
    return false;
  }
  // Column-major without gaps; a dimension of one may have any stride.
  std::int64_t expected = size;
  for (std::size_t k = 0; k < view.dims.size(); ++k) {
    if (view.dims[k] != 1 && view.strides[k] != expected) return false;
    expected *= static_cast<std::int64_t>(view.dims[k]);
  }
  return true;
}

zq::ArrayPtr toHostArray(const ArrayView& view) {
  if (hasHostLayout(view)) {
    return zq::Array::borrow(view.classId, zqReal, view.dims, view.data, nullptr);
  }
  // Every element is copied in, so the new array needs no zeros first.
  zq::ArrayPtr host = zq::Array::create(view.classId, view.complex ? zqComplex : zqReal,
                                        view.dims, zq::Fill::unspecified);
  if (host->elementCount() == 0) return host;
  const std::size_t part = zq::elementSize(view.classId);
  if (part == sizeof(float) && hasPairLayout(view)) {
    splitParts(reinterpret_cast<const float*>(view.data), host->elementCount(),
               host->real<float>().data(), host->imag<float>().data());
    return host;
  }
  // A C-ordered (samples, channels) float32 or complex64 array: each row a
  // frame of every channel, moved to the columns by tiled transposes.
  if (const std::uint64_t stride = frameStrideOf(view); stride != 0) {
    const FrameTile tile{0, view.dims[0], stride, 0, view.dims[1], view.dims[0]};
    const auto* frames = reinterpret_cast<const float*>(view.data);
    if (view.complex) {
      pairFramesToColumns(tile, frames, host->real<float>().data(), host->imag<float>().data());
    } else {
      framesToColumns(tile, frames, host->real<float>().data());
    }
    return host;
  }
  copyPart(view, 0, part, host->realBytes().data());
  if (view.complex) copyPart(view, part, part, host->imagBytes().data());
  return host;
}

py::array emptyFortran(const py::dtype& dtype, std::span<const py::ssize_t> shape) {
  std::vector<py::ssize_t> strides;
  py::ssize_t stride = dtype.itemsize();
  for (const py::ssize_t d : shape) {
    if (d < 0) throw py::value_error("a dimension cannot be negative");
    strides.push_back(stride);
    if (__builtin_mul_overflow(stride, std::max<py::ssize_t>(d, 1), &stride)) {
      throw py::value_error("the array is too large");
    }
  }
  auto block = std::make_unique<zq::Block>(
      zq::Block::obtain(static_cast<std::size_t>(stride), zq::Fill::unspecified));
  void* data = block->data();
  // The capsule owns the block and gives it back to the cache with the array.
  py::capsule owner(block.get(), [](void* p) { const std::unique_ptr<zq::Block> owned(static_cast<zq::Block*>(p)); });
  block.release();
  return py::array(dtype, std::vector<py::ssize_t>(shape.begin(), shape.end()), std::move(strides),
                   data, owner);
}

py::array toNumpy(zq::ArrayPtr array, std::span<const py::ssize_t> wanted) {
  const py::dtype dtype = dtypeOf(*array);
  DimList<py::ssize_t> shape;
  if (!wanted.empty()) {
    std::uint64_t count = 1;
    for (const py::ssize_t d : wanted) count *= static_cast<std::uint64_t>(d);
    if (count == array->elementCount()) {
      for (const py::ssize_t d : wanted) shape.push_back(d);
    }
  }
  if (shape.size() == 0) {
    for (const std::uint64_t d : array->dims()) shape.push_back(static_cast<py::ssize_t>(d));
  }
  DimList<py::ssize_t> strides;
  py::ssize_t stride = dtype.itemsize();
  for (const py::ssize_t d : shape) {
    strides.push_back(stride);
    stride *= d;
  }
  // Outputs are the call's own arrays; anything else is copied first, so
  // that the NumPy array owns all it points into.
  if (array->isBorrowed()) array = array->clone();
  if (!array->isComplex()) {
    void* data = array->handle()->realData;
    // The capsule takes the array over and frees it with the NumPy array.
    py::capsule owner(array.get(), [](void* p) {
      const zq::ArrayPtr owned(static_cast<zq::Array*>(p));
    });
    array.release();
    return py::array(dtype, std::vector<py::ssize_t>(shape.begin(), shape.end()),
                     std::vector<py::ssize_t>(strides.begin(), strides.end()), data, owner);
  }
  // Interleaved into storage from the host's cache, as large outputs come
  // back call after call at the same size.
  py::array out = emptyFortran(dtype, shape);
  void* data = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    if (array->classId() == zqSingleClass) {
      interleave(*array, static_cast<std::complex<float>*>(data));
    } else {
      interleave(*array, static_cast<std::complex<double>*>(data));
    }
  }
  return out;
}

}  // namespace sfilter::python
