#pragma once

#include "state_store.h"

// The kind of a failure, from what the system or SQLite said: a full disk,
// a folder that refuses writes and a damaged file each want their own advice.
namespace celloblip::store_detail {

StoreProblem ProblemOfErrno(int error, bool fileExists);
/// From an (extended) SQLite result code.
StoreProblem ProblemOfSqlite(int code);

} // namespace celloblip::store_detail
