/*
 * Gathers what tells files apart, then compares them in pairs before anything is written. readFile
 * and writtenFile build the entries, and refuseSharedFiles throws at the first clash.
 */
#include "engine/files/shared_files.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace sfilter::files {
namespace {

// Resolves links and dots in the part of the path that exists, as the file itself may not yet; on
// an error the path is kept as given.
std::string placeOf(const std::string& path) {
  if (path.empty()) return {};
  std::error_code error;
  const std::filesystem::path place = std::filesystem::weakly_canonical(path, error);
  return error ? path : place.string();
}

}  // namespace

NamedFile readFile(std::string role, const std::string& name) {
  if (name == "-") {
    return {std::move(role), "standard input", identityOfDescriptor(STDIN_FILENO), "", false};
  }
  // With the place left empty, a missing input never matches by place.
  return {std::move(role), name, identityOf(name), "", false};
}

NamedFile writtenFile(std::string role, const OutputTarget& target) {
  return {std::move(role), target.name, target.identity, placeOf(target.path), true};
}

void refuseSharedFiles(const std::vector<NamedFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      const NamedFile& x = files[i];
      const NamedFile& y = files[j];
      // Place counts only when x has no identity: an existing x and a missing y differ, since an
      // identity never equals nullopt.
      const bool same =
          x.identity ? x.identity == y.identity : !x.place.empty() && x.place == y.place;
      // Two entries that are both only read may share a file.
      if ((x.written || y.written) && same) {
        throw std::runtime_error(x.name + " (" + x.role + ") and " + y.name + " (" + y.role +
                                 ") are the same file; writing one would destroy the other. "
                                 "Give them different files");
      }
    }
  }
}

}  // namespace sfilter::files
