// The processors this process may use: the fewer of those its affinity mask
// allows (sched_getaffinity) and those its cgroup's CPU quota pays for
// (cgroup v2 cpu.max, rounded up), at least one. Every count of threads the
// program and the Python module choose starts from this one number: more
// busy threads than it only take turns, and threads waiting for each other
// then wait for a turn too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sfilter {

// Asked once per process (and again in a forked child, whose mask or
// cgroup may have been changed before it ran anything).
std::uint32_t usableProcessors();

// The processors a cgroup v2 cpu.max line ("QUOTA PERIOD", or "max PERIOD")
// pays for: QUOTA / PERIOD rounded up, at least one; nothing for "max" or a
// line it cannot read.
std::optional<std::uint32_t> processorsOfQuota(std::string_view cpuMax);

}  // namespace sfilter
