// Arbitrary bytes into the in-memory NPY reader. Whatever parses must also
// convert to column-major order and survive a write and re-read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "npy/npy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfilter::npy;
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  try {
    const Array array = readBytes(input, "fuzz.npy");
    const std::vector<std::byte> columns = columnMajorData(array);
    const Array again =
        readBytes(encode(array.header.dtype, array.header.shape, columns), "re-encoded");
    if (again.header.shape != array.header.shape || columnMajorData(again) != columns) {
      std::abort();
    }
  } catch (const Error&) {
    // Rejecting the input is the expected outcome for most of it.
  }
  return 0;
}
