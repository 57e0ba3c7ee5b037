// Coefficient files in the test-vector formats: hex text (.hex, .mem), C
// arrays (.h), CSV (.csv), .mat, and pattern files (.txt whose first lines
// are a pattern header: a .txt without one stays coefficient text). A
// file's values in order make the list, whether the file holds them as one
// channel (a column) or one frame (a row); FILE:NAME names the variable or
// array, and without it a file holding several takes the one named as the
// option's list (b, a or sos). Coefficients are binary32: a file of
// integers is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/coefficient_list.h"
#include "engine/vectors/vector_signal.h"

namespace sfilter::vectors {

// The test-vector format `path` (FILE:NAME allowed) is read in as a
// coefficient file, if any; the extension tells, and a .txt's first lines.
std::optional<VectorFormat> coefficientFileFormat(const std::string& path);

// `preferred` is the variable taken when the file holds several ("b").
CoefficientList readCoefficientVectors(const std::string& path, std::string_view preferred);

// Sections: six values a frame (a matrix of six columns, b0 b1 b2 a0 a1
// a2), or one list of whole sixes; the variable taken among several is sos.
std::vector<Section> readSectionVectors(const std::string& path);

}  // namespace sfilter::vectors
