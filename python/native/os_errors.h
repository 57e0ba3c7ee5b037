// File faults raised in Python as the OSError subclass Python itself gives
// their errno (FileExistsError for EEXIST, FileNotFoundError for ENOENT,
// ...), so that callers catch them as they catch Python's own.
#pragma once

#include <string>

namespace sfilter::python {

// Raises the OSError of the kind Python gives `number`, whose text is
// `message` alone, with its errno.
[[noreturn]] void throwOsError(int number, const std::string& message);

}  // namespace sfilter::python
