#pragma once

#include <string>

namespace celloblip {

/// Makes a file the gateway writes readable and writable by the user only:
/// modem logs hold message texts and numbers, counters are nobody's business.
void RestrictToUser(const std::string& path);

} // namespace celloblip
