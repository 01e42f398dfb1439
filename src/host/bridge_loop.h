#pragma once

#include <string>

namespace lumerith {

// The native core without a window: page commands come in on standard input,
// one JSON object per line (a line over kMaxPageCommandBytes is dropped);
// every event the page would get goes out on standard output as one line of
// JSON, flushed per line. Returns only by ending the process with status 0:
// at end of input once every command read is answered (at most 10 s), or at
// exit_app, an ending signal or a closed output; the workers first close
// their links (at most kShutdownBound). The sessions are kept in the database
// at `sessions_path`, or in memory when it is empty; the page's settings in
// the file at `settings_path`, or nowhere when it is empty.
[[noreturn]] void run_bridge(const std::string& sessions_path = {},
                             const std::string& settings_path = {});

}  // namespace lumerith
