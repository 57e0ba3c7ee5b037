// The plug-in loader: opens a plug-in file and makes calls into it as a host
// does, one call scope per call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/zq_call.h"
#include "zq/zq_plugin.h"

namespace zq {

// The file could not be opened or lacks an entry point.
class ZQ_API LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~LoadError() override;
};

// The call was aborted (by the plug-in's refusal or by a host operation).
// Everything the call made has been reclaimed; stats() says what happened.
class ZQ_API CallError : public std::runtime_error {
 public:
  CallError(std::string identifier, const std::string& message, CallStats stats);
  ~CallError() override;
  const std::string& identifier() const noexcept { return identifier_; }
  const CallStats& stats() const noexcept { return stats_; }

 private:
  std::string identifier_;
  CallStats stats_;
};

struct ApiVersion {
  std::int32_t first;
  std::int32_t second;
};

struct CallResult {
  std::vector<ArrayPtr> outputs;  // one per slot; null where the plug-in left it empty
  CallStats stats;
};

class ZQ_API Plugin {
 public:
  static Plugin open(const std::filesystem::path& file);
  Plugin(Plugin&& other) noexcept;
  Plugin& operator=(Plugin&& other) noexcept;
  ~Plugin();

  const std::filesystem::path& file() const { return file_; }
  ApiVersion version() const;
  // One call. Safe to make from several threads at once.
  CallResult call(std::span<const zqArray_tag* const> inputs, std::int32_t outputCount,
                  const CallOptions& options = {}) const;

 private:
  Plugin(std::filesystem::path file, void* library);

  std::filesystem::path file_;
  void* library_ = nullptr;
  zqFunctionEntry function_ = nullptr;
  zqVersionEntry version_ = nullptr;
};

}  // namespace zq
