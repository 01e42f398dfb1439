#pragma once

// A fresh folder for a benchmark's files, under $TMPDIR or /tmp.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumerith::bench {

// The new folder's path, or an empty string (the reason on standard error).
inline std::string make_temp_folder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(name.data())) {
    std::perror("mkdtemp");
    return {};
  }
  return name;
}

}  // namespace lumerith::bench
