#pragma once

#include <functional>

namespace celloblip::test {

/// Runs the message loop until `condition` holds or `timeoutMs` passed;
/// returns the condition's last value.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

} // namespace celloblip::test
