// The host's abort: how a host operation ends the current call.
#pragma once

#include <stdexcept>
#include <string>

#include "zq/zq_export.h"

namespace zq {

class ZQ_API HostAbort : public std::runtime_error {
 public:
  HostAbort(std::string identifier, const std::string& message);
  ~HostAbort() override;
  const std::string& identifier() const noexcept { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace zq
