#include "engine/files/fault_injection.h"

namespace sfilter::files {

int injectedFault(FileOperation) { return 0; }

std::optional<std::uint64_t> forcedRandomSeed() { return std::nullopt; }

}  // namespace sfilter::files
