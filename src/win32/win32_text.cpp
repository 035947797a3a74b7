/*
 * Converts between UTF-8 and the wide strings of Win32, and turns system error codes into UTF-8
 * text.
 */
#include "win32_text.h"

#include "utf8_text.h"

#include <windows.h>

namespace celloblip::win32 {

// wchar_t is UTF-16 on Windows: the codec's converters do the work.
std::wstring Wide(std::string_view utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    // char16_t and wchar_t are distinct types of the same width here, so the units are copied one
    // by one.
    return std::wstring(text.begin(), text.end());
}

std::string Utf8(std::wstring_view wide) {
    return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

std::string ErrorText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, which LocalFree must release. Inserts are ignored because
    // no arguments are given for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    // The full stop goes as well as the line break: "Access is denied." becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : Utf8(text);
}

} // namespace celloblip::win32
