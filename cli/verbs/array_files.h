// Host arrays to and from NPY files. A dtype names a class and a complexity
// (float32: single, complex64: complex single, float64: double, complex128:
// complex double, int8…uint64: the integer classes, bool: logical). Shapes
// follow the host's rules: a 0-d array is 1-by-1, a 1-d (n,) array n-by-1,
// more dims stay as they are; elements are column-major either way.
#pragma once

#include <filesystem>

#include "engine/files/output_file.h"
#include "host/zq_array.h"

namespace sfilter::cli {

// Throws std::runtime_error naming the file on any fault in it.
zq::ArrayPtr readArrayFile(const std::filesystem::path& path);

// Written with the dtype of the array's class and its dims; `file` is
// finished (synced and closed, every error checked).
void writeArrayFile(files::OutputFile& file, const zq::Array& array);

}  // namespace sfilter::cli
