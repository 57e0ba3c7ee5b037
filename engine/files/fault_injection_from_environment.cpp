// SFILTER_FAIL_OPERATION=K:WHAT acts at the K-th file-system operation of
// the run, and only there: WHAT is an error it fails with (ENOSPC, EIO,
// EINTR, EPERM), or a signal raised just before it is made (SIGKILL ends the
// run there, as a crash would; SIGSTOP holds it there until SIGCONT, for a
// test to act meanwhile). SFILTER_FAIL_OPERATION=link:EPERM instead fails
// every hard link with EPERM, as a file system without them does (vfat,
// exFAT); "link:EPERM,K:WHAT" does both. At exit the run reports on stderr how many operations it made and
// whether the fault was injected, so that a test can sweep K = 1, 2, ...
// until a run completes with no fault.
// SFILTER_RANDOM_SEED=N makes the random part of hidden names repeat from
// run to run.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/fault_injection.h"

namespace sfilter::files {
namespace {

struct Plan {
  std::uint64_t at = 0;  // 0: never
  bool everyLink = false;
  int error = 0;
  int signal = 0;
};

std::atomic<std::uint64_t> operations{0};
std::atomic<bool> injected{false};

void report() {
  std::fprintf(stderr, "fault injection: %llu file operations, fault %s\n",
               static_cast<unsigned long long>(operations.load()),
               injected.load() ? "injected" : "not injected");
}

// One plan, or "link:EPERM" and one plan, separated by a comma.
std::vector<Plan> plansFromEnvironment() {
  std::vector<Plan> plans;
  const char* text = std::getenv("SFILTER_FAIL_OPERATION");
  if (text == nullptr) return plans;
  std::string rest(text);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string planText = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    Plan plan;
    const std::size_t colon = planText.find(':');
    const std::string where = planText.substr(0, colon);
    const std::string name = colon == std::string::npos ? "" : planText.substr(colon + 1);
    plan.everyLink = where == "link";
    if (!plan.everyLink) plan.at = std::strtoull(where.c_str(), nullptr, 10);
    plan.error = name == "ENOSPC" ? ENOSPC
                 : name == "EIO"  ? EIO
                 : name == "EINTR" ? EINTR
                 : name == "EPERM" ? EPERM
                                   : 0;
    plan.signal = name == "SIGKILL" ? SIGKILL : name == "SIGSTOP" ? SIGSTOP : 0;
    const bool valid = plan.everyLink ? plan.error == EPERM
                                      : plan.at != 0 && (plan.error != 0 || plan.signal != 0);
    if (!valid) {
      std::fprintf(stderr,
                   "SFILTER_FAIL_OPERATION must be K:ENOSPC, K:EIO, K:EINTR, K:EPERM, K:SIGKILL, "
                   "K:SIGSTOP or link:EPERM (or link:EPERM and one of the others, with a comma), "
                   "not '%s'\n",
                   text);
      std::_Exit(2);
    }
    plans.push_back(plan);
  }
  std::atexit(report);
  return plans;
}

}  // namespace

int injectedFault(FileOperation operation) {
  static const std::vector<Plan> plans = plansFromEnvironment();
  const std::uint64_t number = operations.fetch_add(1) + 1;
  int fault = 0;
  for (const Plan& plan : plans) {
    if (plan.everyLink || number != plan.at) continue;
    injected = true;
    if (plan.signal != 0) ::raise(plan.signal);
    fault = plan.error;
  }
  // A file system without hard links: not the fault the report counts.
  for (const Plan& plan : plans) {
    if (plan.everyLink && operation == FileOperation::Link && fault == 0) fault = plan.error;
  }
  return fault;
}

std::optional<std::uint64_t> forcedRandomSeed() {
  const char* text = std::getenv("SFILTER_RANDOM_SEED");
  if (text == nullptr) return std::nullopt;
  return std::strtoull(text, nullptr, 10);
}

}  // namespace sfilter::files
