#include "engine/vectors/vector_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "engine/files/scratch_file.h"
#include "engine/text/text_limits.h"
#if SFILTER_MAT_FILES
#include "engine/vectors/mat_file.h"
#endif

namespace sfilter::vectors {
namespace {

[[noreturn, maybe_unused]] void refuseMat(const std::string& name) {
  throw std::runtime_error(name + ": this build of sfilter reads and writes no .mat files "
                           "(it was configured without libmatio, -DSFILTER_MAT_FILES=OFF)");
}

std::string wholeText(files::InputFile& file) {
  std::string text;
  std::vector<std::byte> block(std::size_t{1} << 16);
  while (true) {
    const std::size_t got = file.read(block);
    if (text.size() + got > kMostTextFileBytes) {
      throw std::runtime_error(file.name() + ": is larger than a test-vector file may be (" +
                               std::to_string(kMostTextFileBytes >> 20) +
                               " MiB); write a signal that large as .npy or raw");
    }
    text.append(reinterpret_cast<const char*>(block.data()), got);
    if (got < block.size()) return text;
  }
}

}  // namespace

bool matFilesBuilt() { return SFILTER_MAT_FILES != 0; }

VectorSignal readVectorFile(VectorFormat format, files::InputFile& file,
                            const ReadOptions& options) {
  if (format != VectorFormat::Mat) {
    return parseVectorText(format, wholeText(file), file.name(), options);
  }
#if SFILTER_MAT_FILES
  if (!file.regular()) {
    throw std::runtime_error(file.name() + ": a .mat is read out of order, from a regular file; "
                             "this is a stream (a pipe, a FIFO or a device)");
  }
  if (file.size().value_or(0) > kMostTextFileBytes) {
    throw std::runtime_error(file.name() + ": is larger than a test-vector file may be (" +
                             std::to_string(kMostTextFileBytes >> 20) +
                             " MiB); write a signal that large as .npy or raw");
  }
  return detail::readMat(file.name(), file.name(), options);
#else
  refuseMat(file.name());
#endif
}

void writeVectorFile(VectorFormat format, const VectorSignal& signal, files::OutputFile& file,
                     const std::string& besidePath, const WriteOptions& options) {
  checkWritable(format, signal.channels, signal.complex, signal.type, besidePath);
  if (format != VectorFormat::Mat) {
    const std::string text = printVectorText(format, signal, options);
    file.write(std::as_bytes(std::span(text)));
    file.finish();
    return;
  }
#if SFILTER_MAT_FILES
  checkWritable(format, signal.channels, signal.complex, signal.type);
  if (!file.seekable()) {
    throw std::runtime_error(file.name() + " is a stream, and a .mat is made in a file beside "
                             "its target first; write a file");
  }
  files::ScratchFile scratch(besidePath, "the .mat being made for " + file.name());
  detail::writeMat(scratch.path(), signal, options);
  struct stat status {};
  if (::stat(scratch.path().c_str(), &status) != 0) {
    throw std::runtime_error(file.name() + ": the .mat made for it is gone");
  }
  std::vector<std::byte> bytes(static_cast<std::size_t>(status.st_size));
  scratch.readAt(0, bytes);
  file.write(bytes);
  file.finish();
#else
  (void)signal;
  (void)besidePath;
  (void)options;
  refuseMat(file.name());
#endif
}

NamedPath splitVariable(const std::string& path) {
  const std::size_t colon = path.rfind(':');
  std::error_code error;
  if (colon == std::string::npos || colon + 1 == path.size() ||
      std::filesystem::exists(path, error)) {
    return {path, {}};
  }
  std::string extension = std::filesystem::path(path.substr(0, colon)).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension != ".mat" && extension != ".h") return {path, {}};
  return {path.substr(0, colon), path.substr(colon + 1)};
}

}  // namespace sfilter::vectors
