/*
 * Keeps a program's login entry as one string value in the registry: the entry's name is the
 * value's name, the quoted command its data.
 */
#include "autostart.h"

#include "registry.h"
#include "win32_text.h"

#include <algorithm>

namespace celloblip::win32 {

std::wstring AutostartCommand(std::string_view programPath) {
    std::wstring path = Wide(programPath);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return L"\"" + path + L"\"";
}

std::string AddAutostartEntry(std::string_view name, std::string_view programPath,
                              const AutostartKey& key) {
    return WriteString(key.root, key.subkey, Wide(name), AutostartCommand(programPath));
}

bool AutostartEntryExists(std::string_view name, const AutostartKey& key) {
    // Asks for presence alone: an entry that starts another path counts too.
    return ReadString(key.root, key.subkey, Wide(name)).has_value();
}

void RemoveAutostartEntry(std::string_view name, const AutostartKey& key) {
    DeleteValue(key.root, key.subkey, Wide(name));
}

} // namespace celloblip::win32
