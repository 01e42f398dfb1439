#pragma once

#include <string>

#include "session/session_storage.h"

struct sqlite3;

namespace lumerith {

// The sessions in an SQLite database file: WAL journal, so that a second
// workbench on the same file reads while this one writes, and a busy timeout
// for the moments both write.
Result<OpenedStorage> open_sqlite_storage(const std::string& path);

}  // namespace lumerith
