#pragma once

#include <optional>
#include <string>

#include "spine/result.h"

namespace lumerith {

// Whose password it is: the broker's URL and the user name on it.
struct SecretKey {
  std::string url;
  std::string username;
  auto operator<=>(const SecretKey&) const = default;
};

// The desktop's secret store, where a broker's password is kept instead of a
// file. Asked on the publisher's thread only: the desktop's service may take
// its time to answer, and neither the UI thread nor a link waits for it.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The password kept for `key`, none when none is, or why the store could not say.
  virtual Result<std::optional<std::string>> lookup(const SecretKey& key) = 0;
  // Keeps `password` for `key`, replacing any; or why it could not.
  virtual Status<std::string> keep(const SecretKey& key, const std::string& password) = 0;
};

}  // namespace lumerith
