// The one seam through which tests make a file-system operation fail, or
// stop the run there. The program's own build never does
// (no_fault_injection.cpp); the build the fault tests run
// (fault_injection_from_environment.cpp) fails the k-th operation of a run
// with the error they name, or raises SIGKILL or SIGSTOP just before it, so
// that every failure path of the file layer, and every moment of a commit,
// can be walked through one operation at a time.
#pragma once

#include <cstdint>
#include <optional>

namespace sfilter::files {

// Nothing is ever truncated: every output is a new file, made with O_EXCL.
enum class FileOperation { Open, Read, Write, Sync, Close, Rename, Link, Unlink };

// 0 to go ahead, else the errno the operation is to fail with.
int injectedFault(FileOperation operation);

// A seed for the random part of hidden file names, so that two runs given
// the same one pick the same names (as runs in a PID namespace once did);
// none in the program's own build.
std::optional<std::uint64_t> forcedRandomSeed();

}  // namespace sfilter::files
