// A block through a real cascade with its sections pipelined across lanes
// (numerics/pipelined_sections.h), computed here with the kernel library
// rather than by the loaded plug-in: one call per section gives the same
// bits, and GroupCalls (engine/calls/group_calls.h) takes this path only
// for the engine's own plug-in.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "host/filter_call.h"
#include "host/loader.h"

namespace sfilter {

// The rule for computing without the plug-in: a front end marks the file
// of its default plug-in, the one built with this engine, when it loads
// it (the program without --plugin, the Python package without
// SFILTER_PLUGIN). Only calls through a plug-in loaded from a marked file
// may be computed by the kernel library the engine links; a plug-in the
// user names computes every section itself, however alike the two files.
void markOwnPlugin(const std::filesystem::path& file);
bool isOwnPlugin(const zq::Plugin& plugin);

// The block (rows × channels, binary32, real or complex) through every
// section, each section's histories updated (in place, or made complex for
// a complex signal as the plug-in makes them) and its positions replaced,
// when the sections can be pipelined: two or more sections of real
// coefficients (a real signal into real histories, or a complex one) of the same nb
// and na, the same choice of scale and the same positions inside their
// used slots, few enough channels and sections for the lanes of the
// processor's target, and a block long enough to fill and drain them.
// Otherwise nothing is touched and the result is empty. The output is made
// in `into` when it fits (stats.arraysPlaced is then 1); no plug-in call is
// made, so the other counters stay 0.
std::optional<zq::FilterOutputs> filterPipelined(std::vector<zq::FilterInputs>& sections,
                                                 const zq::Array& block,
                                                 const zq::ArrayPlacement& into);

}  // namespace sfilter
