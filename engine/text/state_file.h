// The filter state on disk: a small text file, one record per line, every
// number exact. Values are binary32 bit patterns in 8 hex digits; a complex
// value is its real and imaginary patterns joined by ':'. For example, the
// state of a 2-channel run through one section with b = 0.5, 0.5 and
// a = 1, -0.25:
//
//   # sfilter filter state; values are binary32 bit patterns in hex
//   sfilter-state 2
//   channels 2
//   signal real
//   frames 48000
//   sections 1
//   section 0
//   b real 2 3f000000 3f000000
//   a real 2 3f800000 be800000
//   input-position 0
//   output-position 0
//   input-history 0 3d4ccccd bd4ccccd
//   input-history 1 00000000 3f000000
//   output-history 0 3e19999a
//   output-history 1 be800000
//
// `frames` counts the frames filtered so far over every run. A cascade has
// one `section` record after another, from b to the last output-history
// line, in order. Each history line holds one channel: nb values for the
// input history, na - 1 for the output history (none when na is 1), complex
// when the signal or the coefficients of that section or an earlier one
// are. Lines starting with '#' are comments. Version 1, still read, is one
// section without the `sections` and `section` lines and with `frames`
// between the coefficients and the positions.
//
// A state of a kernel profile (numerics/profiles/) names its profile in the
// record after the version, and holds the profile's own coefficients and
// state, one channel a line, in the profile's layout; binary32 values as
// bit patterns, q15 and q31 integers in decimal (read in decimal or as
// 0x hex, a sign before either). For example, one channel through one
// stage of cmsis-df1-q15:
//
//   # sfilter filter state; values are binary32 bit patterns in hex
//   sfilter-state 2
//   profile cmsis-df1-q15
//   channels 1
//   frames 4800
//   stages 1
//   post-shift 1
//   coefficients 6 8192 0 16384 8192 13107 -6554
//   state 0 120 -7 311 290
//
// `state` lines hold stages · statePerStage values each. A state of one
// profile continues no other, nor the default filter, nor the default
// filter's a profile: the readers below say whose state a file holds.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/calls/profile_calls.h"
#include "engine/files/output_file.h"
#include "engine/text/filter_state.h"

namespace sfilter {

// The version written unless another is asked for.
inline constexpr int kStateFileVersion = 2;

// Throws std::runtime_error naming the file and the line of any fault; a
// file of Windows line endings (CRLF) is named as such, and one longer than
// kMostTextFileBytes is refused. What keeps the file from being read at all
// is a files::FileError: "state file NAME: cannot open it (reason)".
// A profile's state is refused, naming the profile and the default filter.
FilterState readStateFile(const std::filesystem::path& path);
// The same from the file's text; `name` names it in messages.
FilterState parseStateText(std::string_view text, const std::string& name);

// Either kind of state: the default filter's or a profile's, exactly one.
struct SavedState {
  std::optional<FilterState> filter;
  std::optional<ProfileState> profile;
  // "profile \"NAME\"" or "the default filter", for messages.
  std::string owner() const;
};
SavedState readAnyStateFile(const std::filesystem::path& path);
SavedState parseAnyStateText(std::string_view text, const std::string& name);

// A profile's state: written with its `profile` record, of version 2.
void writeProfileStateFile(files::OutputFile& file, const ProfileState& state);
std::string profileStateText(const ProfileState& state);

// Writes the state and finishes `file` (synced and closed, every error checked).
void writeStateFile(files::OutputFile& file, const FilterState& state,
                    int version = kStateFileVersion);
// The file's text, of version 1 or 2. Throws std::invalid_argument for a
// state that version cannot hold: version 1 holds one section, and every
// state at least one channel.
std::string stateText(const FilterState& state, int version = kStateFileVersion);

}  // namespace sfilter
