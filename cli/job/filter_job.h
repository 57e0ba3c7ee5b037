// One filtering job: a signal file through the plug-in, block by block, into
// another file, optionally resuming from a saved filter state and saving the
// state it ends in. The
// output and the state appear under their names only when the whole job
// has succeeded; a failure or an interrupt leaves both as they were.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/calls/profile_calls.h"
#include "engine/text/coefficient_list.h"
#include "engine/text/edge_state.h"
#include "engine/text/filter_state.h"
#include "cli/formats/signal_stream.h"
#include "host/loader.h"

namespace sfilter::cli {

// A block's input frames fill this many bytes unless --block says otherwise:
// enough that each group's calls outweigh waking its thread three times a
// block, few enough that the first block reaches the writer soon and memory
// use stays small. A size in bytes rather than frames keeps that balance
// whatever the channel count.
inline constexpr std::uint64_t kDefaultBlockBytes = std::uint64_t{8} << 20;

struct FilterJob {
  std::filesystem::path input;
  std::filesystem::path output;
  std::string inputFormat;                   // audio, npy, raw; empty: by extension
  std::optional<std::uint64_t> rawChannels;  // raw input only
  std::string outputFormat;                  // npy, raw, wav, flac, ...; empty: by extension
  std::string subtype;                       // audio output only; empty: float
  std::optional<int> sampleRate;             // for audio output; default the input's, else 48000
  std::vector<Section> sections;  // one for a filter given as b and a
  std::optional<std::uint64_t> blockFrames;  // frames per call; default kDefaultBlockBytes of them
  std::uint64_t threads = 0;  // channel groups at most; 0: chosen (engine/calls/channel_split.h)
  std::optional<std::filesystem::path> resumePath;    // start from the state saved here
  std::optional<std::filesystem::path> stateOutPath;  // save the final state here
  bool force = false;         // replace an existing output or state file
  bool strictSamples = false;  // refuse input samples binary32 would round
  int timeAxis = 0;            // NPY input: 0, rows are frames; 1, rows are channels
  std::vector<std::filesystem::path> coefficientFiles;  // read, so never written
  bool showProgress = false;  // the progress line on stderr
  bool clipIsAnError = false;  // a sample the output must clip fails the job
  // Forward, then backward over the padded signal (zero_phase_job.h), in place
  // of one pass; no state is resumed or saved.
  struct ZeroPhase {
    PadType padType = PadType::Odd;
    std::optional<std::uint64_t> padLength;  // default: defaultPadLength
  };
  std::optional<ZeroPhase> zeroPhase;
  bool cascade = false;  // the sections were given as a cascade (--sos), for the default padding
  // Through a kernel profile (profile_job.h) in place of the plug-in: its
  // coefficients converted, the channels filled in from the input.
  std::optional<ProfileSetup> profile;
  SampleType rawType = SampleType::Binary32;  // a raw input's words
};

struct FilterOutcome {
  std::uint64_t frames = 0;        // filtered in this run
  std::uint64_t framesBefore = 0;  // by the runs before, from the state
  bool resumed = false;            // started from a saved state
  std::uint64_t channels = 0;
  std::size_t channelGroups = 0;
  std::uint64_t clippedSamples = 0;
  std::uint64_t quantisedSamples = 0;  // stored unlike the binary32 output, the clipped among them
  std::string quantisedTo;             // the subtype that quantised them ("pcm16")
  bool approximated = false;           // a companded or lossy subtype: changes not counted
  std::uint64_t roundedSamples = 0;    // input values that binary32 could not hold
  std::string firstRoundedSample;      // "frame 0, channel 1: 0.1 became 0.100000001"
  std::uint64_t nonFiniteSamples = 0;  // outputs infinite or NaN (a complex one in either part)
  double seconds = 0.0;
  std::string outputDescription;  // "wav, float", ...
  FilterState finalState;
  std::optional<ProfileState> finalProfileState;  // a profile's run
};

// Throws on any fault, before anything is written where it can be found
// out (a bad input, a format that cannot hold the output, an output or
// state file that exists without `force`, a state that belongs to another
// run, two of the files that are one). INPUT and OUTPUT may be "-": standard
// input and output. A signal ends the job where it is (see files/signal_exit.h).
FilterOutcome runFilterJob(const zq::Plugin& plugin, const FilterJob& job);

}  // namespace sfilter::cli
