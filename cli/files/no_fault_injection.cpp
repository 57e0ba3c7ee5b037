#include "cli/files/fault_injection.h"

namespace sfilter::cli::files {

int injectedFault(FileOperation) { return 0; }

}  // namespace sfilter::cli::files
