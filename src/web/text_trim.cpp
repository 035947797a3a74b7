/*
 * Narrows a view from both ends without copying, so the result is valid only as long as the
 * caller's buffer.
 */
#include "text_trim.h"

#include <algorithm>

namespace celloblip {

namespace {
bool IsControlOrSpace(char c) {
    // Without the cast, letters above 0x7F would be negative where char is signed, and be trimmed.
    return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

std::string_view TrimControls(std::string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), IsControlOrSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), IsControlOrSpace).base();
    return first < last ? std::string_view(first, last) : std::string_view();
}

std::string_view TrimBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace celloblip
