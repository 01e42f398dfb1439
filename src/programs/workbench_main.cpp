// lumerith-workbench: the desktop program. Reads no arguments and no
// configuration, saves no state.
#include "host/embedded_page.h"
#include "host/gtk/workbench_window.h"

int main() { return lumerith::run_workbench(lumerith::embedded_page()); }
