// Helper threads kept from one split call to the next: starting a thread per
// group and call costs tens of microseconds each, as much as a small group's
// filtering.
//
// Several callers may run batches at once: each caller takes its own batch's
// tasks too, so a batch finishes even when every helper is busy with
// another's, and a caller only ever waits for tasks a helper has already
// begun. A child forked while helpers exist has none of them (fork copies
// only the calling thread); it starts its own on its first batch.
#pragma once

#include <cstddef>
#include <functional>

namespace sfilter::python {

// Runs task(0) ... task(count - 1), on this thread and up to count - 1
// helpers, and returns once every one has returned. `task` must not throw
// (catch inside it) and must not itself call runTasks.
void runTasks(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace sfilter::python
