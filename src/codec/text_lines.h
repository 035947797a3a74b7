#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace celloblip {

/// Splits text into lines at CR LF, a lone CR or a lone LF; a final line break
/// does not start another (empty) line.
std::vector<std::string> SplitLines(std::string_view text);
/// Every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);
/// The fields of `text` between each `separator` (empty ones included); views
/// into `text`.
std::vector<std::string_view> SplitFields(std::string_view text, char separator);
/// Spaces and control characters off both ends.
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);
bool Contains(std::string_view text, std::string_view part);
bool StartsWith(std::string_view text, std::string_view prefix);
/// The decimal number in text (an optional sign and digits only), else fallback.
int ToIntDef(std::string_view text, int fallback);

} // namespace celloblip
