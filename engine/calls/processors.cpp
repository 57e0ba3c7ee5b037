#include "engine/calls/processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace sfilter {
namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint32_t affinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::uint32_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The cgroup v2 path of this process ("0::/PATH" in /proc/self/cgroup), and
// the quota of each cgroup from it up to the root: the tightest binds.
std::optional<std::uint32_t> quotaProcessors() {
  std::ifstream cgroups("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(cgroups, line)) {
    if (line.rfind("0::", 0) == 0) path = line.substr(3);
  }
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::optional<std::uint32_t> tightest;
  for (;;) {
    std::ifstream file("/sys/fs/cgroup" + (path == "/" ? std::string() : path) + "/cpu.max");
    std::string cpuMax;
    if (file && std::getline(file, cpuMax)) {
      if (const std::optional<std::uint32_t> count = processorsOfQuota(cpuMax)) {
        tightest = std::min(tightest.value_or(*count), *count);
      }
    }
    if (path == "/") break;
    const std::size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return tightest;
}

std::uint32_t countNow() {
  const std::uint32_t affinity = affinityProcessors();
  return std::max<std::uint32_t>(1, std::min(affinity, quotaProcessors().value_or(affinity)));
}

}  // namespace

std::optional<std::uint32_t> processorsOfQuota(std::string_view cpuMax) {
  while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) cpuMax.remove_suffix(1);
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> quota = number(cpuMax.substr(0, space));
  const std::optional<std::uint64_t> period = number(cpuMax.substr(space + 1));
  if (!quota || !period || *period == 0) return std::nullopt;
  const std::uint64_t count = std::max<std::uint64_t>(1, (*quota + *period - 1) / *period);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
}

std::uint32_t usableProcessors() {
  // The pid it was counted for: a forked child counts again.
  static std::atomic<std::uint64_t> cached{0};  // pid << 32 | count
  const auto pid = static_cast<std::uint64_t>(getpid());
  const std::uint64_t seen = cached.load(std::memory_order_relaxed);
  if (seen != 0 && seen >> 32 == pid) return static_cast<std::uint32_t>(seen);
  const std::uint32_t count = countNow();
  cached.store(pid << 32 | count, std::memory_order_relaxed);
  return count;
}

}  // namespace sfilter
