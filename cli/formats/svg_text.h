// Text for the SVG figures the program draws: coordinates and the text
// inside elements or attributes.
#pragma once

#include <string>

namespace sfilter::cli::svg {

// A coordinate to a tenth of a pixel.
std::string number(double value);
// `text` with the characters markup gives meaning to written as entities.
std::string escaped(const std::string& text);

}  // namespace sfilter::cli::svg
