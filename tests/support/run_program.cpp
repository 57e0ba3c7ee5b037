#include "tests/support/run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace sft {

namespace {

// The program, and before it the emulator's words when the build's programs
// are for another processor: the process started is then the emulator's,
// which takes the program's signals and exits as the program does.
std::vector<std::string> commandOf(const std::vector<std::string>& args) {
#if defined(SFILTER_PROGRAM_EMULATOR)
  const std::string_view programs = SFILTER_PROGRAMS_DIR;
  if (!args.empty() && args[0].starts_with(programs)) {
    std::vector<std::string> command = {SFILTER_PROGRAM_EMULATOR};
    command.insert(command.end(), args.begin(), args.end());
    return command;
  }
#endif
  return args;
}

}  // namespace

pid_t startProgram(const ProgramRun& run) {
  std::vector<std::string> argv = commandOf(run.args);
  std::vector<char*> arguments;
  for (std::string& arg : argv) arguments.push_back(arg.data());
  arguments.push_back(nullptr);
  std::vector<std::string> variables = run.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) variables.emplace_back(*entry);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (run.input) posix_spawn_file_actions_addopen(&actions, 0, run.input->c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, run.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, run.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The test's own signal mask and dispositions must not leak into the program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv.at(0).c_str(), &actions, &attributes,
                                   arguments.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

ProgramResult waitForProgram(pid_t pid, std::chrono::seconds deadline) {
  ProgramResult result;
  const auto until = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.exitCode = 128 + result.signal;
  }
  return result;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

pid_t ProgramRunner::start(const std::string& program, const std::vector<std::string>& args) const {
  ProgramRun run{{program}, std::nullopt, outPath(), errPath(), {}};
  run.args.insert(run.args.end(), args.begin(), args.end());
  return startProgram(run);
}

Finished ProgramRunner::finish(pid_t pid) const {
  const ProgramResult result = waitForProgram(pid);
  EXPECT_FALSE(result.timedOut) << "killed at the deadline";
  return {result.exitCode, slurp(outPath()), slurp(errPath())};
}

}  // namespace sft
