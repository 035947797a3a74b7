/*
 * Reads, writes and deletes string values, with no key handle kept open between calls. Reads first
 * ask for sizes, then fetch into buffers with one character to spare, and one helper drops the
 * terminating zeros. A read reports failure by returning nothing or a shorter list, a write by the
 * system's text, a delete not at all.
 */
#include "registry.h"

#include "win32_text.h"

namespace celloblip::win32 {

namespace {

// A key closed when it goes out of scope.
class OpenKey {
public:
    OpenKey(HKEY root, const std::wstring& subkey, REGSAM access) {
        // A failed open leaves a null handle, which callers test through get() and the destructor
        // skips.
        if (RegOpenKeyExW(root, subkey.c_str(), 0, access, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    // A copy would close the same handle twice.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The data of a REG_SZ as read, less the terminating zeros it may carry.
std::wstring StringData(const std::wstring& buffer, DWORD bytes) {
    // The size is in bytes, not characters: "COM3" stored with its zero is 10 bytes, so 5
    // characters, and 4 are left after the loop.
    std::wstring data(buffer.data(), bytes / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    return data;
}

} // namespace

std::optional<std::vector<RegistryValue>> ReadStringValues(HKEY root, const std::wstring& subkey) {
    const OpenKey key(root, subkey, KEY_QUERY_VALUE);
    if (!key.get()) return std::nullopt;
    std::vector<RegistryValue> values;
    DWORD count = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return values;
    // The system counts the longest name without its terminating zero, and the longest data in
    // bytes: 10 bytes give 5 + 1 characters.
    std::wstring name(longestName + 1, L'\0');
    std::wstring data(longestData / sizeof(wchar_t) + 1, L'\0');
    for (DWORD i = 0; i < count; ++i) {
        // Both lengths go in as capacity and come back as the size used, so they are set anew for
        // each value.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        // The list ends at the first value that cannot be read.
        if (RegEnumValueW(key.get(), i, name.data(), &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ) continue;
        values.push_back({name.substr(0, nameLength), StringData(data, bytes)});
    }
    return values;
}

std::optional<std::wstring> ReadString(HKEY root, const std::wstring& subkey,
                                       const std::wstring& name) {
    DWORD bytes = 0;
    if (RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    // The first call only measured; the second needs the buffer's capacity and replaces it with
    // the bytes stored.
    bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (RegGetValueW(root, subkey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data.data(),
                     &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return StringData(data, bytes);
}

std::string WriteString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        const std::wstring& data) {
    HKEY key = nullptr;
    LSTATUS status =
        RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return ErrorText(static_cast<unsigned long>(status));
    // The size covers the terminating zero too: "COM3" takes (4 + 1) * 2 = 10 bytes.
    status =
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string() : ErrorText(static_cast<unsigned long>(status));
}

void DeleteValue(HKEY root, const std::wstring& subkey, const std::wstring& name) {
    const OpenKey key(root, subkey, KEY_SET_VALUE);
    if (key.get()) RegDeleteValueW(key.get(), name.c_str());
}

} // namespace celloblip::win32
