// lumerith-workbench: the desktop program. Reads no arguments; keeps the
// user's settings in their configuration folder.
#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"
#include "spine/system.h"

int main() {
  // Before gtk_init starts GTK's and WebKit's threads, so that every thread
  // leaves the ending signals to one.
  lumerith::hold_ending_signals();
  return lumerith::run_workbench(lumerith::embedded_page());
}
