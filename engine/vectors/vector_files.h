// Test-vector files read and written whole, through the file layer: the
// one entry the command line and the Python package take to every format
// of vector_signal.h.
#pragma once

#include <string>

#include "engine/files/input_file.h"
#include "engine/files/output_file.h"
#include "engine/vectors/vector_signal.h"

namespace sfilter::vectors {

// Whether this build reads and writes .mat files (libmatio); the others
// are always there.
bool matFilesBuilt();

// The whole of `file`, refused past kMostTextFileBytes (a .mat too). A
// .mat is read from a regular file only (it is read out of order).
VectorSignal readVectorFile(VectorFormat format, files::InputFile& file,
                            const ReadOptions& options);

// The signal into `file` (staged or a stream), then file.finish(). A .mat
// is made first in a scratch file beside `besidePath` (libmatio writes to
// a path of its own), then copied into `file`; a .mat to a stream is
// refused.
void writeVectorFile(VectorFormat format, const VectorSignal& signal, files::OutputFile& file,
                     const std::string& besidePath, const WriteOptions& options);

// "coefficients.mat:b" as ("coefficients.mat", "b"): a name after the last
// ':' of a path whose part before it ends in .mat or .h (the formats that
// hold named variables), unless a file of the whole name exists; else the
// path as it is.
struct NamedPath {
  std::string path;
  std::string variable;
};
NamedPath splitVariable(const std::string& path);

}  // namespace sfilter::vectors
