#include "host/zq_abort.h"

#include <utility>

namespace zq {

HostAbort::HostAbort(std::string identifier, const std::string& message)
    : std::runtime_error(message), identifier_(std::move(identifier)) {}

HostAbort::~HostAbort() = default;

}  // namespace zq
