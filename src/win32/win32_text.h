#pragma once

#include <string>
#include <string_view>

// Text at the Win32 boundary: the API's wide strings are UTF-16, the rest of
// the program's own texts UTF-8 (or 16-bit where it keeps 16-bit text).
namespace celloblip::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

/// The system's text for an error code (GetLastError, LSTATUS), without the
/// line break it ends with; "error N" where the system has none.
std::string ErrorText(unsigned long code);

} // namespace celloblip::win32
