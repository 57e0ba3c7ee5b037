/*
 * Stands in where no fault is injected and no seed forced.
 */
#include "cli/files/fault_injection.h"

namespace sfilter::cli::files {

int injectedFault(FileOperation) { return 0; }

std::optional<std::uint64_t> forcedRandomSeed() { return std::nullopt; }

}  // namespace sfilter::cli::files
