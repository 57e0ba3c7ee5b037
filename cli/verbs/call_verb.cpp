#include "cli/verbs/call_verb.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/verbs/array_files.h"
#include "cli/verbs/count_option.h"
#include "cli/verbs/plugin_option.h"
#include "engine/files/output_target.h"
#include "engine/files/shared_files.h"
#include "engine/files/staged_files.h"

namespace sfilter::cli {
namespace {

// The plug-in fills five; far more would only cost memory.
constexpr std::int32_t kMostOutputSlots = 1024;

constexpr const char* kExplanation =
    "Makes one call to the plug-in, with one input per NPY file given, in order,\n"
    "and writes the outputs it fills to DIR as out0.npy, out1.npy, ... The inputs\n"
    "go in as they are: the plug-in itself checks them and refuses what it cannot\n"
    "filter, and the refusal is reported.";

constexpr const char* kInputsAndOutputs =
    "The filter runs down each column (channel) of the signal:\n"
    "  y[n] = s * (b[0]x[n] + ... + b[nb-1]x[n-nb+1]\n"
    "              - a[1]y[n-1] - ... - a[na-1]y[n-na+1])\n"
    "where s is the binary32 reciprocal of a[0] (1/a[0] rounded once to binary32;\n"
    "for a complex a[0], the complex quotient (1, 0)/a[0] in binary32), multiplied\n"
    "into each finished sum, and skipped when a[0] is exactly 1. Every operation is\n"
    "one rounded binary32 operation, the terms taken in increasing k (the b terms,\n"
    "then the a terms), nothing fused: the same inputs give the same bits.\n"
    "\n"
    "Inputs, one NPY file each, in this order:\n"
    "  IN0  b                numerator coefficients, nb values (float32 or complex64)\n"
    "  IN1  a                denominator coefficients, na values; s, the binary32\n"
    "                        1/a[0], scales every output (float32 or complex64)\n"
    "  IN2  signal           M samples by N channels, one column per channel\n"
    "                        (float32 or complex64)\n"
    "  IN3  input history    the last nb inputs of each channel: at least nb rows\n"
    "                        by N columns; zeros to start from rest\n"
    "  IN4  output history   the last na-1 outputs of each channel: at least na-1\n"
    "                        rows by N columns; zeros to start from rest\n"
    "  IN5  input position   the input history row the next sample goes to\n"
    "                        (float64 scalar; 0 to start)\n"
    "  IN6  output position  the output history row the next output goes to\n"
    "                        (float64 scalar; 0 to start)\n"
    "The plug-in reads only the first seven inputs.\n"
    "\n"
    "Outputs, written to DIR:\n"
    "  out0.npy  the filtered signal, the shape of the signal\n"
    "  out1.npy  the input history after the call\n"
    "  out2.npy  the output history after the call\n"
    "  out3.npy  the input position after the call (float64)\n"
    "  out4.npy  the output position after the call (float64)\n"
    "Pass out1..out4 as IN3..IN6 of the next call to go on filtering a signal\n"
    "block by block; the result is bit for bit that of one call over the whole.\n"
    "out0..out2 are float32, or complex64 when any input is complex.\n"
    "\n"
    "Files: a dtype gives the class the plug-in sees (float32 single, complex64\n"
    "complex single, float64 double, complex128 complex double, int8..uint64 the\n"
    "integer classes, bool logical). A 0-d array is 1-by-1, a 1-d array of n\n"
    "values n-by-1; either C or Fortran order may be used. Outputs are written only\n"
    "once the call has succeeded, and all together or not at all.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file is faulty or the plug-in refuses or\n"
    "aborts the call, 2 on a usage error.\n"
    "\n"
    "Example:\n"
    "  sfilter call --out result b.npy a.npy x.npy xh.npy yh.npy p.npy q.npy";

}  // namespace

CallVerb::CallVerb(CLI::App& program)
    : verb_(program.add_subcommand("call", "One plug-in call on NPY files")) {
  verb_->footer(std::string(kExplanation) + "\n\n" + kInputsAndOutputs);
  addPluginOption(*verb_, plugin_);
  verb_
      ->add_option("--nout", outputSlots_,
                   "Output slots to pass; the plug-in needs 5 and fills only those (default: 5)")
      ->option_text("K")
      ->check(countFrom(0, kMostOutputSlots));
  verb_->add_option("--out", outputFolder_, "Folder for out0.npy...; created if missing")
      ->option_text("DIR")
      ->required();
  verb_->add_option("IN", inputFiles_, "Input NPY files, in order: b, a, signal, ...")
      ->option_text("IN0.npy [IN1.npy ...]")
      ->required();
}

int CallVerb::run() const {
  // No input may be one of the outputs, by any name: checked before anything
  // is read or called. (A folder not made yet holds no input.)
  const std::filesystem::path folder(outputFolder_);
  const auto outputName = [&](std::size_t slot) {
    return (folder / ("out" + std::to_string(slot) + ".npy")).string();
  };
  if (std::error_code error; std::filesystem::is_directory(folder, error)) {
    std::vector<files::NamedFile> named;
    for (const std::string& file : inputFiles_) named.push_back(files::readFile("an input", file));
    for (std::int32_t slot = 0; slot < outputSlots_; ++slot) {
      named.push_back(files::writtenFile(
          "an output", files::resolveOutput(outputName(slot), false, "an output array")));
    }
    files::refuseSharedFiles(named);
  }

  std::vector<zq::ArrayPtr> inputs;
  std::vector<const zqArray_tag*> handles;
  for (const std::string& file : inputFiles_) {
    inputs.push_back(readArrayFile(file));
    handles.push_back(inputs.back()->handle());
  }
  const zq::Plugin plugin = openPlugin(plugin_);
  const zq::CallResult result = plugin.call(handles, outputSlots_);

  std::filesystem::create_directories(folder);
  // All the outputs, or none of them.
  files::StagedFiles staged;
  for (std::size_t slot = 0; slot < result.outputs.size(); ++slot) {
    if (result.outputs[slot] == nullptr) continue;
    const files::OutputTarget target =
        files::resolveOutput(outputName(slot), false, "an output array");
    writeArrayFile(*staged.stage(target, true), *result.outputs[slot]);
  }
  staged.commit();
  return 0;
}

}  // namespace sfilter::cli
