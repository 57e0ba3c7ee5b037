// `sfilter response` run as a user runs it: the table on a filter known by
// hand, the coefficient options it shares with filter, the plot through the
// file layer, and its refusals. Its numbers are checked against
// sfilter.response in python/tests/test_response.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

using sft::Finished;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ResponseProgram : public sft::TestInFolder {
 protected:
  ResponseProgram() : TestInFolder("sfilter_response_") {}

  // `args` is taken by value, so putting the verb in front leaves the caller's list as it was; the
  // plot test passes the same list twice.
  Finished response(std::vector<std::string> args) const {
    args.insert(args.begin(), "response");
    return sft::ProgramRunner(dir_).run(SFILTER_CLI_PATH, args);
  }
};

// The rows of the table after its three header lines, each split into its columns.
std::vector<std::vector<std::string>> rowsOf(const std::string& table) {
  std::istringstream lines(table);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  // The condition does the work: each pass drops one line. A table shorter than three lines ends
  // the loop early and yields no rows.
  for (int header = 0; header < 3 && std::getline(lines, line); ++header) {
  }
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string word; words >> word;) rows.back().push_back(word);
  }
  return rows;
}

TEST_F(ResponseProgram, TwoTapAverageIsCosineOfHalfTheFrequency) {
  // |H| = cos(w/2): 0 dB at 0, -3.0103 dB at pi/2; phase -w/2; the arithmetic is exact.
  const Finished run = response({"--b", "0.5,0.5", "--n", "4"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "impulse response: 8192 samples, decayed below 2^-24 of its peak"));
  // The floor is 2^-24, about 5.96046e-08, and 20 log10 of it is -144.49 dB.
  EXPECT_TRUE(contains(run.out, "noise floor: 5.96046e-08 (-144.49 dB)"));
  const auto rows = rowsOf(run.out);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0.000000", "0.0000", "0.00000", "0.0000",
                                               "0.00000", "0.000000", "0.000000"}));
  // Row 2 of 4 is w = pi/2, given in units of pi as 0.5. cos(pi/4) is 0.7071, or -3.0103 dB, and
  // the phase is -pi/4 = -0.78540. Both curves show the same numbers, so the last two columns,
  // their differences, are zero.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"0.500000", "-3.0103", "-0.78540", "-3.0103",
                                               "-0.78540", "0.000000", "0.000000"}));
}

TEST_F(ResponseProgram, TakesTheCoefficientOptionsOfFilter) {
  const Finished fromList = response({"--b", "1", "--a", "1,-0.5", "--n", "8"});
  sft::writeFile(path("b.txt"), "1\n");
  sft::writeFile(path("a.txt"), "1, -0.5  # one pole\n");
  const Finished fromFiles = response({"--b-file", path("b.txt"), "--a-file", path("a.txt"), "--n", "8"});
  // The section's six numbers are b = 1, 0, 0 and a = 1, -0.5, 0: the same one-pole filter with
  // zeros added. The outputs are compared whole, so the table must not depend on how the
  // coefficients were given.
  const Finished fromSections = response({"--sos", "1,0,0,1,-0.5,0", "--n", "8"});
  ASSERT_EQ(fromList.exitCode, 0) << fromList.err;
  EXPECT_EQ(fromFiles.out, fromList.out);
  EXPECT_EQ(fromSections.out, fromList.out);
  // The gain at frequency 0 is the 2 worked out here, and 20 log10(2) is 6.0206 dB.
  EXPECT_EQ(rowsOf(fromList.out)[0][1], "6.0206");  // 1 / (1 - 0.5) = 2
}

TEST_F(ResponseProgram, JsonHoldsBothCurvesAndTheImpulseBits) {
  const Finished run = response({"--b", "0.5,0.5", "--n", "2", "--json"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Two points put the frequencies at 0 and pi/2. The bits are binary32 encodings as decimal
  // integers: 1056964608 is 0x3f000000, or 0.5, so the impulse response starts with the two
  // coefficients and goes on with zero.
  for (const char* key : {"\"frequencies\":[0.0,1.5707963267948966]", "\"transfer\":{",
                          "\"measured\":{", "\"impulse_length\":8192", "\"decayed\":true",
                          "\"floor\":5.960464477539063e-08", "\"real_bits\":[1056964608,1056964608,0,"}) {
    EXPECT_TRUE(contains(run.out, key)) << key << " in " << run.out.substr(0, 300);
  }
}

TEST_F(ResponseProgram, PlotIsWrittenAndReplacedOnlyWithForce) {
  const std::string plot = path("response.svg");
  const std::vector<std::string> args{"--b", "0.2,0.3", "--a", "1,-0.5", "--plot", plot};
  const Finished first = response(args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const std::string svg = sft::slurp(plot);
  EXPECT_TRUE(svg.starts_with("<svg ") && contains(svg, "magnitude (dB)") &&
              contains(svg, "phase difference") && contains(svg, "<polyline"));
  // Content no plot would have, so the check after the refused run can show that the file was left
  // untouched.
  sft::writeFile(plot, "mine");
  const Finished again = response(args);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(contains(again.err, "exists; give --force to replace it")) << again.err;
  EXPECT_EQ(sft::slurp(plot), "mine");
  std::vector<std::string> forced = args;
  forced.push_back("--force");
  EXPECT_EQ(response(forced).exitCode, 0);
  EXPECT_TRUE(sft::slurp(plot).starts_with("<svg "));
  // Nothing but the plot is left in the folder: no staged leftovers.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 3u);  // the plot, stdout.txt, stderr.txt
  const Finished noFolder = response({"--b", "1", "--plot", path("missing/response.svg")});
  EXPECT_EQ(noFolder.exitCode, 1);
}

TEST_F(ResponseProgram, Refusals) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  };
  // Exit code 2 goes with a command line that cannot be used, 1 with a run that fails. 0.1 is a
  // valid number but has no exact binary32 value, so it is --strict that turns it away.
  const std::vector<Case> cases{
      {{}, 2, "--b or --b-file (the numerator coefficients), or --sos or --sos-file"},
      {{"--b", "1", "--sos", "1,0,0,1,0,0"}, 2, "excludes"},
      {{"--b", "1", "--n", "0"}, 2, "--n"},
      {{"--b", "0.x"}, 2, "is not a number"},
      {{"--b", "0.1", "--strict"}, 1, "0.1"},
  };
  for (const Case& c : cases) {
    const Finished run = response(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
  }
}

}  // namespace
