#include "cli/job/staged_files.h"

#include <unistd.h>

#include <system_error>

namespace sfilter::cli {

StagedFiles::StagedFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

StagedFiles::~StagedFiles() {
  std::error_code ignored;
  for (const auto& files : staged_) std::filesystem::remove(files.first, ignored);
}

std::filesystem::path StagedFiles::stage(const std::string& name) {
  // Hidden and suffixed, so it never matches the real names; the process id
  // keeps two runs into one folder apart.
  const std::filesystem::path temporary =
      folder_ / ("." + name + "." + std::to_string(::getpid()) + ".partial");
  staged_.emplace_back(temporary, folder_ / name);
  return temporary;
}

void StagedFiles::commit() {
  for (const auto& [temporary, target] : staged_) std::filesystem::rename(temporary, target);
  staged_.clear();
}

}  // namespace sfilter::cli
