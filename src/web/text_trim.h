#pragma once

#include <string_view>

// Trimming of code page 1250 text from outside.
namespace celloblip {

/// The text without its leading and trailing bytes up to and including the
/// space (controls, CR, LF, blanks).
std::string_view TrimControls(std::string_view text);

/// The text without its leading and trailing blanks (spaces only).
std::string_view TrimBlanks(std::string_view text);

} // namespace celloblip
