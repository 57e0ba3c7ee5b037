// Headerless signals: frame-major little-endian binary32, the channel count
// given by the user. Real only.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

struct CloseStdioFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using StdioFilePtr = std::unique_ptr<std::FILE, CloseStdioFile>;

class RawReader : public SignalReader {
 public:
  RawReader(const std::filesystem::path& path, std::uint64_t channels);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;

 private:
  std::string name_;
  StdioFilePtr file_;
  SignalLayout layout_;
  std::uint64_t framesLeft_ = 0;
};

class RawWriter : public SignalWriter {
 public:
  // `name` is the file's name in messages (`path` may be a temporary).
  RawWriter(const std::filesystem::path& path, std::string name);
  void write(std::span<const float> frames) override;
  void finish() override;

 private:
  std::string name_;
  StdioFilePtr file_;
};

}  // namespace sfilter::cli
