// Arbitrary bytes into the in-memory NPY reader. Whatever parses must also
// convert to column-major order and survive a write and re-read unchanged,
// and its header must end where headerSize, which a stream's reader trusts
// to know how much to gather, says from the preamble alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "npy/npy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sfilter::npy;
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  const std::optional<std::uint64_t> headerBytes =
      headerSize(input.first(std::min(input.size(), kLongestPreamble)));
  try {
    // readBytes parses the header first: a header it refuses, it refuses too.
    if (parseHeader(input, "fuzz.npy").dataOffset != headerBytes) std::abort();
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
