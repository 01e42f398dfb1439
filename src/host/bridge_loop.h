#pragma once

namespace lumerith {

// The native core without a window: page commands come in on standard input,
// one JSON object per line; every event the page would get goes out on
// standard output as one line of JSON, flushed per line. Returns only by
// ending the process (end of input or exit_app, status 0).
[[noreturn]] void run_bridge();

}  // namespace lumerith
