// The engine's readers of small text files on their own: the state file of
// both versions, the coefficient list grammar, and what every reader holds
// to (the size limit, NUL bytes in messages).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/file_operations.h"
#include "engine/text/coefficient_list.h"
#include "engine/text/state_file.h"
#include "engine/text/text_limits.h"
#include "tests/support/test_folder.h"

namespace {

using sfilter::FilterState;

constexpr const char* kVersion1 =
    "# sfilter filter state; values are binary32 bit patterns in hex\n"
    "sfilter-state 1\n"
    "channels 2\n"
    "signal real\n"
    "b real 2 3f000000 3f000000\n"
    "a real 2 3f800000 be800000\n"
    "frames 48000\n"
    "input-position 1\n"
    "output-position 0\n"
    "input-history 0 3d4ccccd bd4ccccd\n"
    "input-history 1 00000000 3f000000\n"
    "output-history 0 3e19999a\n"
    "output-history 1 be800000\n";

std::string messageOf(auto&& run) {
  try {
    run();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST(StateFile, EachVersionIsWrittenBackAsItWasRead) {
  const FilterState state = sfilter::parseStateText(kVersion1, "v1.state");
  EXPECT_EQ(sfilter::stateText(state, 1), kVersion1);
  // Version 2 moves the frame count up and adds the section lines; it reads back the same.
  const std::string two = sfilter::stateText(state);
  EXPECT_NE(two.find("sfilter-state 2\nchannels 2\nsignal real\nframes 48000\nsections 1\nsection 0\n"),
            std::string::npos)
      << two;
  EXPECT_EQ(sfilter::stateText(sfilter::parseStateText(two, "v2.state"), 1), kVersion1);
}

TEST(StateFile, AVersionIsWrittenOnlyForAStateItHolds) {
  FilterState cascade = sfilter::parseStateText(kVersion1, "v1.state");
  cascade.setup.sections.push_back(cascade.setup.sections[0]);
  cascade.sections.push_back(cascade.sections[0]);
  EXPECT_EQ(messageOf([&] { sfilter::stateText(cascade, 1); }),
            "a version 1 state file holds one section; this state has 2");
  EXPECT_EQ(messageOf([&] { sfilter::stateText(cascade, 3); }), "version must be 1 or 2, got 3");
  EXPECT_NO_THROW(sfilter::stateText(cascade, 2));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Every line but the first (a comment) ended in CR LF.
std::string withCrlf(std::string text) {
  for (std::size_t at = text.find('\n', text.find('\n') + 1); at != std::string::npos;
       at = text.find('\n', at + 2)) {
    text.insert(at, "\r");
  }
  return text;
}

struct FaultCase {
  const char* name;
  std::string text;
  std::string message;  // the whole of it
};

class StateFileFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(StateFileFault, IsNamedWithItsLineAndShownWhole) {
  EXPECT_EQ(messageOf([&] { sfilter::parseStateText(GetParam().text, "s.state"); }),
            GetParam().message);
}

// Windows line endings would otherwise fail at the first number, for a CR
// no message shows; a NUL byte would cut the message where it is printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateFileFault,
    ::testing::Values(
        FaultCase{"Crlf", withCrlf(kVersion1),
                  "state file s.state: line 2: the file has Windows line endings (CRLF); a state "
                  "file's lines end in LF alone"},
        FaultCase{"NulInAValue", replaced(kVersion1, "3e19999a", std::string("3e19\0" "99a", 8)),
                  "state file s.state: line 12: '3e19\\099a' is not a binary32 bit pattern of 8 "
                  "hex digits"},
        FaultCase{"NulInAKey", replaced(kVersion1, "frames", std::string("fra\0es", 6)),
                  "state file s.state: line 7: expected 'frames'"}),
    [](const ::testing::TestParamInfo<FaultCase>& tested) { return std::string(tested.param.name); });

class TextFileTest : public sft::TestInFolder {
 protected:
  TextFileTest() : TestInFolder("sfilter-engine-text-") {}
};

TEST_F(TextFileTest, AStateThatCannotBeOpenedKeepsTheSystemsReason) {
  const std::string missing = path("none.state");
  try {
    sfilter::readStateFile(missing);
    FAIL() << "read a missing file";
  } catch (const sfilter::files::FileError& error) {
    EXPECT_EQ(error.error, ENOENT);
    EXPECT_EQ(std::string(error.what()),
              "state file " + missing + ": cannot open it (No such file or directory)");
  }
  try {
    sfilter::readStateFile(dir_);
    FAIL() << "read a folder";
  } catch (const sfilter::files::FileError& error) {
    EXPECT_EQ(error.error, EISDIR);
  }
}

// An input that never ends (a FIFO fed forever) is refused at the limit,
// naming the file, instead of filling the memory.
TEST_F(TextFileTest, AnEndlessStateOrCoefficientFileIsRefusedAtTheLimit) {
  ::signal(SIGPIPE, SIG_IGN);  // the writer finds the reader gone
  const std::string fifo = path("endless");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    const std::vector<char> block(1 << 16, '0');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  });
  const std::string message = messageOf([&] { sfilter::readStateFile(fifo); });
  writer.join();
  EXPECT_EQ(message, "state file " + fifo +
                         ": longer than 64 MiB, the most that is read of such a file; is it the "
                         "right one?");

  // A huge file the same way, and exactly the limit still read.
  const std::string huge = path("huge.txt");
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sfilter::kMostTextFileBytes)), 0);
  EXPECT_EQ(sfilter::files::readWholeFile(huge, huge, sfilter::kMostTextFileBytes).size(),
            sfilter::kMostTextFileBytes);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sfilter::kMostTextFileBytes + 1)), 0);
  ::close(fd);
  EXPECT_NE(messageOf([&] { sfilter::readCoefficientFile(huge); }).find(huge + ": longer than 64 MiB"),
            std::string::npos);
}

struct ListCase {
  const char* text;
  const char* message;  // empty: accepted
};

// One grammar: a comma or a ';' stands between two items, each given.
TEST(CoefficientList, AnEmptyValueIsRefusedWhereverItStands) {
  const ListCase values[] = {
      {"1, 2", ""},
      {"1 2\n3", ""},
      {"1,\n2  # a comment, then the next value", ""},
      {"1,", "value 2 of 2 is empty (a comma with no value after it)"},
      {",1", "value 1 of 2 is empty (a comma with no value before it)"},
      {"1,,2", "value 2 of 3 is empty (two commas in a row)"},
      {"1, # the value is missing\n", "value 2 of 2 is empty (a comma with no value after it)"},
  };
  for (const ListCase& c : values) {
    EXPECT_EQ(messageOf([&] { sfilter::parseCoefficientText(c.text); }),
              *c.message ? c.message : "(nothing thrown)")
        << c.text;
  }
  EXPECT_EQ(messageOf([&] { sfilter::parseCoefficientText(std::string_view("1,2\0x", 5)); }),
            "value 2 of 2, '2\\0x', is not a number");
}

TEST(CoefficientList, AnEmptySectionIsRefusedLikeAnEmptyValue) {
  const std::string six = "1,0,0,1,0,0";
  const ListCase sections[] = {
      {"1,0,0,1,0,0;1,0,0,1,0,0", ""},
      {"# two sections\n1,0,0,1,0,0\n\n  \n1,0,0,1,0,0\n", ""},
      {"1,0,0,1,0,0;;1,0,0,1,0,0", "section 2 of 3 is empty (no values between ';'s)"},
      {"1,0,0,1,0,0;", "section 2 of 2 is empty (no values between ';'s)"},
      {";1,0,0,1,0,0", "section 1 of 2 is empty (no values between ';'s)"},
      {"1,0,0,1,0,0;\n1,0,0,1,0,0", "section 2 of 3 is empty (no values between ';'s)"},
      {"1,0,0,1,0,0,;1,0,0,1,0,0",
       "section 1 of 2: value 7 of 7 is empty (a comma with no value after it)"},
  };
  for (const ListCase& c : sections) {
    EXPECT_EQ(messageOf([&] { sfilter::parseSectionText(c.text); }),
              *c.message ? c.message : "(nothing thrown)")
        << c.text;
  }
}

}  // namespace
