/*
 * Creates the folder and the file with their access list already in the creating call, so neither
 * exists for a moment under a wider one. Both entry points first build a descriptor for the
 * process's user, then hand it to Windows, and turn a failure of either step into one readable
 * reason. What exists already is accepted and left with the list it has.
 */
#include "private_files.h"

#include <memory>

#include <windows.h>

#include <sddl.h>

// Windows: the folder and file get an access list of the current user
// alone, protected from the parent's entries; the folder's entries pass on
// to the files SQLite makes in it.
namespace celloblip {

namespace {

// Converts in two calls, the first for the size and the second to fill the string. The length is
// passed explicitly, so the size counts no terminator: the two bytes of "ż" give one wide
// character. Empty or failing input gives size 0 and an empty string.
std::wstring Wide(const std::string& utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string ErrorText(const std::string& what, DWORD code) {
    char* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text itself, hence the LocalFree below. If it
    // has no text for the code, `buffer` stays null and the code's number is used, as in "error
    // 5".
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text = buffer ? buffer : "error " + std::to_string(code);
    LocalFree(buffer);
    // System messages end in a line break, which would split the log line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return what + ": " + text;
}

// The descriptor made from SDDL text is allocated by Windows and must go back through LocalFree,
// not delete.
struct LocalDeleter {
    void operator()(void* memory) const { LocalFree(memory); }
};
using LocalDescriptor = std::unique_ptr<void, LocalDeleter>;

// "D:P(A;<inherit>;FA;;;<user>)": full access for the process's user, no
// one else, nothing taken from the parent folder.
LocalDescriptor UserOnlyDescriptor(bool inherited, DWORD* error) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *error = GetLastError();
        return nullptr;
    }
    DWORD size = 0;
    // This call is expected to fail: it is there for the size of the user record.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto user = std::make_unique<unsigned char[]>(size);
    wchar_t* sid = nullptr;
    const bool known =
        GetTokenInformation(token, TokenUser, user.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid);
    *error = known ? ERROR_SUCCESS : GetLastError();
    // The error was read above, before CloseHandle could replace it.
    CloseHandle(token);
    if (!known) return nullptr;
    // For the folder this gives "D:P(A;OICI;FA;;;S-1-...)", where OICI passes the entry on to
    // files and subfolders. For the file that field is empty, as nothing lies beneath it.
    const std::wstring sddl =
        std::wstring(L"D:P(A;") + (inherited ? L"OICI" : L"") + L";FA;;;" + sid + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        *error = GetLastError();
        return nullptr;
    }
    return LocalDescriptor(descriptor);
}

} // namespace

std::string MakePrivateFolder(const std::string& folder) {
    const std::string what = "cannot make the data folder " + folder;
    DWORD error = ERROR_SUCCESS;
    const LocalDescriptor descriptor = UserOnlyDescriptor(true, &error);
    if (!descriptor) return ErrorText(what, error);
    // `attributes` merely points at the descriptor, so `descriptor` has to live until the creating
    // call returns.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (!CreateDirectoryW(Wide(folder).c_str(), &attributes) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return ErrorText(what, GetLastError());
    return {};
}

std::string MakePrivateFile(const std::string& path) {
    const std::string what = "cannot open the state store " + path;
    DWORD error = ERROR_SUCCESS;
    const LocalDescriptor descriptor = UserOnlyDescriptor(false, &error);
    if (!descriptor) return ErrorText(what, error);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // A file that exists keeps its list: the folder's gave it the same one.
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ErrorText(what, GetLastError());
    // The handle is not needed further: opening it made sure the file exists and can be read and
    // written.
    CloseHandle(file);
    return {};
}

} // namespace celloblip
