// A fixture base for the suites that run the program: one fresh folder per
// test, under the system's temporary folder, for the files the test makes and
// the program writes; removed with everything in it after the test.
// A parameterised fixture adds ::testing::WithParamInterface<T>.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>

namespace sft {

class TestInFolder : public ::testing::Test {
 protected:
  // The folder's name is `prefix` and six random characters.
  explicit TestInFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  // A fixture that overrides SetUp calls this first and returns when
  // HasFatalFailure() says the folder could not be made.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;

 private:
  std::string prefix_;
};

}  // namespace sft
