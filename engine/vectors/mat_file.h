// MAT v5 files through libmatio: one variable, a 2-D matrix of single
// (real or complex), int16, int32 or double (rounded to binary32, counted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/vectors/vector_signal.h"

namespace sfilter::vectors::detail {

// `path` is a regular file; `name` is what messages call it.
VectorSignal readMat(const std::string& path, const std::string& name, const ReadOptions& options);

// The signal as a MAT v5 file at `path` (made or replaced by libmatio).
void writeMat(const std::string& path, const VectorSignal& signal, const WriteOptions& options);

}  // namespace sfilter::vectors::detail
