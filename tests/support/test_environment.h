#pragma once

#include <QString>

// The folders a test process runs in: main() of celloblip_testmain points the
// user's configuration folder (XDG_CONFIG_HOME) and run-time folder
// (XDG_RUNTIME_DIR) at fresh temporary folders before any test runs, so tests
// never touch the real user's settings.
namespace celloblip::test {

/// The temporary configuration folder of this test process.
QString ConfigHome();
/// The temporary run-time folder of this test process.
QString RuntimeHome();

/// Built with AddressSanitizer or ThreadSanitizer: memory figures then are
/// the sanitizer's (its quarantine, its shadow), not the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

} // namespace celloblip::test
