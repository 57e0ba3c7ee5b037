// sfilter: the filter plug-in from the command line.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/signal_exit.h"
#include "cli/verbs/call_verb.h"
#include "cli/verbs/check_blocks_verb.h"
#include "cli/verbs/coefficients_verb.h"
#include "cli/verbs/compare_verb.h"
#include "cli/demo/demo_verb.h"
#include "cli/verbs/explain_verb.h"
#include "cli/verbs/filter_verb.h"
#include "cli/verbs/help_formatter.h"
#include "cli/verbs/mistyped_names.h"
#include "cli/verbs/response_verb.h"
#include "cli/verbs/version_verb.h"
#include "host/loader.h"

namespace {

constexpr int kFailure = 1;
constexpr int kUsageError = 2;

constexpr const char* kDescription =
    "sfilter: a bit-exact single-precision IIR filter, run through its plug-in\n"
    "as the numerical host runs it. Every output is reproducible bit for bit, and\n"
    "filtering a signal block by block, carrying the histories and positions from\n"
    "call to call, gives exactly the bits of one call over the whole signal.\n"
    "Down each channel:\n"
    "  y[n] = s * (b[0]x[n] + ... + b[nb-1]x[n-nb+1]\n"
    "              - a[1]y[n-1] - ... - a[na-1]y[n-na+1])\n"
    "with s the binary32 value of 1/a[0] (skipped when a[0] is exactly 1), each\n"
    "operation one binary32 rounding, in an order 'sfilter call --help' gives.";

constexpr const char* kFooter =
    "Start with 'sfilter demo', which filters a test recording and draws the\n"
    "result. To filter your own recordings (WAV, FLAC, NPY, raw float32 and more)\n"
    "block by block, resuming from a saved state, read 'sfilter filter --help';\n"
    "for what one plug-in call takes and returns, 'sfilter call --help'; to check\n"
    "another program's or a device's output against sfilter's bit for bit,\n"
    "'sfilter compare --help' (and, for a device's block-wise runs, 'sfilter\n"
    "check-blocks --help'); to find which firmware filter, or which mistake, a\n"
    "device's output shows, 'sfilter explain --help'; for what the binary32\n"
    "arithmetic does to a design's frequency response, 'sfilter response --help'.\n"
    "\n"
    "Each verb loads the plug-in installed with sfilter (in ../lib/sfilter, or\n"
    "../lib in a build tree, next to the program's folder) unless --plugin names\n"
    "another.\n"
    "\n"
    "Exit status: 0 on success, 1 on a failure (a faulty file, a refused call),\n"
    "2 on a usage error, 128 + the signal's number when a signal ends a run (130\n"
    "for Ctrl-C). 'sfilter compare' exits 0 when the signals pass its criteria\n"
    "(by default: identical), 1 when they fail, 2 on a fault; 'sfilter\n"
    "check-blocks' 0 when every run agrees bit for bit, 1 when one differs.";

}  // namespace

int main(int argc, char** argv) {
  sfilter::files::exitOnSignals();
  CLI::App program(kDescription, "sfilter");
  // Before the verbs are added: each takes its formatter from the program.
  program.formatter(std::make_shared<sfilter::cli::HelpFormatter>());
  program.footer(kFooter);
  program.set_version_flag("--version", [] {
    try {
      std::string report = sfilter::cli::versionReport("");
      report.pop_back();  // the flag's printer ends the line
      return report;
    } catch (const std::exception& error) {
      return std::string("sfilter " SFILTER_VERSION "\nplug-in: cannot be loaded: ") + error.what();
    }
  });
  program.require_subcommand(1);
  const sfilter::cli::FilterVerb filter(program);
  const sfilter::cli::CallVerb call(program);
  const sfilter::cli::CompareVerb compare(program);
  const sfilter::cli::CoefficientsVerb coefficients(program);
  const sfilter::cli::VersionVerb version(program);
  const sfilter::cli::DemoVerb demo(program);
  const sfilter::cli::ResponseVerb response(program);
  const sfilter::cli::CheckBlocksVerb checkBlocks(program);
  const sfilter::cli::ExplainVerb explain(program);

  try {
    program.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      return program.exit(error);  // --help, --version
    }
    const std::vector<CLI::App*> verbs = program.get_subcommands();
    const std::string helpFor = verbs.empty() ? "sfilter" : "sfilter " + verbs[0]->get_name();
    // A mistyped name is the likelier cause of whatever CLI11 found first.
    const std::optional<std::string> mistyped =
        sfilter::cli::mistypedNameMessage(program, {argv + 1, argv + argc});
    std::cerr << "error: " << mistyped.value_or(error.what()) << "\n"
              << "Run '" << helpFor << " --help' for usage.\n";
    return kUsageError;
  }

  try {
    if (filter.chosen()) return filter.run();
    if (call.chosen()) return call.run();
    if (compare.chosen()) return compare.run();
    if (coefficients.chosen()) return coefficients.run();
    if (version.chosen()) return version.run();
    if (demo.chosen()) return demo.run();
    if (response.chosen()) return response.run();
    if (checkBlocks.chosen()) return checkBlocks.run();
    if (explain.chosen()) return explain.run();
  } catch (const zq::CallError& error) {
    std::cerr << "error: the plug-in aborted the call: " << error.identifier() << ": "
              << error.what() << "\n";
    return kFailure;
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << "\n";
    return kFailure;
  }
  return kUsageError;  // unreachable: parsing requires one verb
}
