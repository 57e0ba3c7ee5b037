// The one seam through which tests make a file-system operation fail. The
// program's own build never fails one (no_fault_injection.cpp); the build the
// fault tests run (fault_injection_from_environment.cpp) fails the k-th
// operation of a run with the error they name, so that every failure path of
// the file layer can be walked through, one operation at a time.
#pragma once

namespace sfilter::cli::files {

// Nothing is ever truncated: every output is a new file, made with O_EXCL.
enum class FileOperation { Open, Read, Write, Sync, Close, Rename, Unlink };

// 0 to go ahead, else the errno the operation is to fail with.
int injectedFault(FileOperation operation);

}  // namespace sfilter::cli::files
