#include <cstdio>
#include <cstdlib>

#include "spine/system.h"

namespace lumerith {

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace lumerith
