#pragma once

#include <memory>

#include "publish/broker_secrets.h"

namespace lumerith {

// The desktop's secret store over libsecret (the session's Secret Service):
// broker passwords under this program's own schema, one per URL and user name.
std::shared_ptr<SecretStore> make_desktop_secret_store();

}  // namespace lumerith
