// lumerith-workbench: the desktop program. Reads no arguments and no
// configuration, saves no state.
#include "main/embedded_page.h"
#include "main/workbench_gtk.h"

int main() { return lumerith::run_workbench(lumerith::embedded_page()); }
