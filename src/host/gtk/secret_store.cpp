// Only translates: a key's two attributes and the password to libsecret's
// calls, and its errors to their message. The calls wait for the Secret
// Service, which is why only the publisher's thread makes them.
#include "host/gtk/secret_store.h"

#include <libsecret/secret.h>

#include <string>

namespace lumerith {
namespace {

// The schema is a function-local static, so the pointer handed to libsecret stays valid for the
// whole run. The null name ends the attribute list. Both calls below must name these same
// attributes.
const SecretSchema* broker_password_schema() {
  static const SecretSchema schema = {
      "org.lumerith.workbench.BrokerPassword",
      SECRET_SCHEMA_NONE,
      {
          {"url", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// Takes ownership of the error: the text is copied out first, then the error is freed, so a caller
// must not touch it afterwards. A null error gives the fallback text.
std::string taken_message(GError* error) {
  std::string text = error && error->message ? error->message : "no reason given";
  g_clear_error(&error);
  return text;
}

class DesktopSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> lookup(const SecretKey& key) override {
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(broker_password_schema(), nullptr, &error, "url",
                                    key.url.c_str(), "username", key.username.c_str(), nullptr);
    // A null result means either a failed call or no stored password, so the error has to be
    // tested first; an absent password is then a success holding an empty optional.
    if (error) return Failure{taken_message(error)};
    if (!found) return std::optional<std::string>();
    std::string password(found);
    secret_password_free(found);
    return std::optional<std::string>(std::move(password));
  }

  Status<std::string> keep(const SecretKey& key, const std::string& password) override {
    // The label is only for people browsing their keyring; lookup goes by the attributes, not by
    // this text.
    const std::string label =
        "Lumerith Workbench: broker password for " + key.username + " at " + key.url;
    GError* error = nullptr;
    const gboolean kept = secret_password_store_sync(
        broker_password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(),
        nullptr, &error, "url", key.url.c_str(), "username", key.username.c_str(), nullptr);
    if (!kept || error) return Failure{taken_message(error)};
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> make_desktop_secret_store() {
  return std::make_shared<DesktopSecretStore>();
}

}  // namespace lumerith
