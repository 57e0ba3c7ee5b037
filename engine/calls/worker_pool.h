// Helper threads kept from one batch of tasks to the next, for both front
// ends: starting a thread per task costs tens of microseconds, as much as a
// small group's filtering.
//
// The caller takes part: it runs its own batch's tasks too, so a batch
// finishes even when every helper is busy with another caller's, and a
// caller only ever waits for tasks a helper has already begun. Several
// callers may run batches at once, and a task may itself run a batch (a
// job's filtering step beside its reading and writing). A child forked
// while helpers exist has none of them (fork copies only the calling
// thread): it starts its own on its first batch.
//
// Between tasks a thread watches for more for a while before it sleeps,
// under the rule of engine/calls/spin_wait.h: only while a processor is
// left over (usableProcessors(), counting every thread of the pool that is
// working or watching), and never longer than a fraction of its last task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sfilter {

// When the caller's next batch comes: soon after this one (helpers watch
// for it), or only once other work is done (a job's filtering after its
// next block is read), when helpers done with this batch sleep at once:
// watching for a batch that comes milliseconds later burns a processor per
// helper for nothing.
enum class NextBatch : std::uint8_t { soon, later };

// Runs task(0) ... task(count - 1), on this thread and up to count - 1
// helpers, and returns once every one has returned. When tasks throw, the
// exception of the lowest-numbered one is rethrown, after all are done.
void runTasks(std::size_t count, const std::function<void(std::size_t)>& task,
              NextBatch next = NextBatch::soon);

// Helper threads started so far in this process (for tests).
std::size_t helperThreads();

}  // namespace sfilter
