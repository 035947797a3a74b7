/*
 * Sets the local clock in two steps: it switches on the needed privilege in the process's token,
 * then passes the time to the system. Both steps answer with an empty string or the system's text,
 * and a refusal in the first ends the call.
 */
#include "system_clock.h"

#include "win32_text.h"

#include <windows.h>

namespace celloblip::win32 {

namespace {

std::string EnableSystemTimePrivilege(HANDLE token) {
    // The structure has room for exactly one privilege, which is all that is asked for; the lookup
    // below fills in its Luid.
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege", &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr))
        return ErrorText(GetLastError());
    // AdjustTokenPrivileges succeeds for a token without the privilege too;
    // only the last error tells (ERROR_NOT_ALL_ASSIGNED).
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? std::string() : ErrorText(error);
}

} // namespace

std::string SetLocalClock(const LocalClockTime& time) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        const std::string why = EnableSystemTimePrivilege(token);
        // The error is already kept as text, so closing the token cannot disturb it.
        CloseHandle(token);
        if (!why.empty()) return why;
    }
    // The weekday stays 0, as SetLocalTime ignores it.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(time.year);
    st.wMonth = static_cast<WORD>(time.month);
    st.wDay = static_cast<WORD>(time.day);
    st.wHour = static_cast<WORD>(time.hour);
    st.wMinute = static_cast<WORD>(time.minute);
    st.wSecond = static_cast<WORD>(time.second);
    st.wMilliseconds = static_cast<WORD>(time.millisecond);
    return SetLocalTime(&st) ? std::string() : ErrorText(GetLastError());
}

} // namespace celloblip::win32
