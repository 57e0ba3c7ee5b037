// SFILTER_FAIL_OPERATION=K:ERROR (ERROR one of ENOSPC, EIO, EINTR) makes the
// K-th file-system operation of the run fail with that error, and only that
// one. At exit the run reports on stderr how many operations it made and
// whether the fault was injected, so that a test can sweep K = 1, 2, ...
// until a run completes with no fault.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/files/fault_injection.h"

namespace sfilter::cli::files {
namespace {

struct Plan {
  std::uint64_t at = 0;  // 0: never
  int error = 0;
};

std::atomic<std::uint64_t> operations{0};
std::atomic<bool> injected{false};

void report() {
  std::fprintf(stderr, "fault injection: %llu file operations, fault %s\n",
               static_cast<unsigned long long>(operations.load()),
               injected.load() ? "injected" : "not injected");
}

Plan planFromEnvironment() {
  Plan plan;
  const char* text = std::getenv("SFILTER_FAIL_OPERATION");
  if (text == nullptr) return plan;
  const std::string planText(text);
  const std::size_t colon = planText.find(':');
  const std::string name = colon == std::string::npos ? "" : planText.substr(colon + 1);
  plan.at = std::strtoull(planText.c_str(), nullptr, 10);
  plan.error = name == "ENOSPC" ? ENOSPC : name == "EIO" ? EIO : name == "EINTR" ? EINTR : 0;
  if (plan.at == 0 || plan.error == 0) {
    std::fprintf(stderr, "SFILTER_FAIL_OPERATION must be K:ENOSPC, K:EIO or K:EINTR\n");
    std::_Exit(2);
  }
  std::atexit(report);
  return plan;
}

}  // namespace

int injectedFault(FileOperation) {
  static const Plan plan = planFromEnvironment();
  const std::uint64_t number = operations.fetch_add(1) + 1;
  if (number != plan.at) return 0;
  injected = true;
  return plan.error;
}

}  // namespace sfilter::cli::files
