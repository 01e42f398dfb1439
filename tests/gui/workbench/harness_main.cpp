// The workbench with a test script injected: the same host code as the shipped
// program, plus a channel that reports what the script and the page do. Each
// report and each page command is one line on standard output.
//
//   workbench_harness <script.js>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"
#include "spine/system.h"

namespace {

void emit(const char* kind, std::string_view text) {
  std::fprintf(stdout, "%s %.*s\n", kind, static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // As the shipped program does, before any thread.
  lumerith::hold_ending_signals();
  if (argc != 2) {
    std::fprintf(stderr, "usage: workbench_harness <script.js>\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream script;
  script << in.rdbuf();
  lumerith::HarnessHooks hooks;
  hooks.extra_script = script.str();
  hooks.on_message = [](std::string_view text) { emit("report", text); };
  hooks.on_page_message = [](std::string_view text) { emit("command", text); };
  return lumerith::run_workbench(lumerith::embedded_page(), hooks);
}
