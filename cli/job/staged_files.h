// Files that appear under their real names only once every one of them has
// been written: each is written under a hidden temporary name in the same
// folder and renamed on commit, so a failure midway leaves no partial file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace sfilter::cli {

class StagedFiles {
 public:
  explicit StagedFiles(std::filesystem::path folder);
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;
  // Removes the temporaries of an uncommitted stage.
  ~StagedFiles();

  // The temporary path to write `name` to.
  std::filesystem::path stage(const std::string& name);
  // Renames every staged file to its real name.
  void commit();

 private:
  std::filesystem::path folder_;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>>
      staged_;  // temporary, target
};

}  // namespace sfilter::cli
