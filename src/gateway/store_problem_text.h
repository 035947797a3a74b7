#pragma once

#include "state_store.h"

#include <string>

// What the call log, the journal and /health/ready say about a store that
// cannot be used: the file, what is wrong with it in words a user acts on,
// and what to do. Pure; texts in code page 1250.
namespace celloblip {

/// "disk full", "written by a newer version" ... (Polish).
std::string StoreProblemCause(StoreProblem problem);
/// What the user does about it (Polish).
std::string StoreProblemAdvice(StoreProblem problem);
/// The call-log line: the file, the cause, the technical reason, what the
/// gateway does meanwhile and the advice.
std::string StoreProblemLine(StoreProblem problem, const std::string& path,
                             const std::string& reason);
/// The call-log line of a salvaged store: where the damaged file went and
/// how many of each kind of row were saved.
std::string SalvageLine(const std::string& path, const SalvageReport& report);

} // namespace celloblip
