// The desktop's secret store over libsecret, against gnome-keyring on a private bus
// (with_keyring.sh): what is kept comes back for its URL and user name only.
#include "host/gtk/secret_store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumerith {
namespace {

TEST(DesktopSecretStore, KeepsEachPasswordForItsUrlAndUserName) {
  const auto store = make_desktop_secret_store();
  const SecretKey bench{"mqtts://broker.lab:8883", "bench-07"};
  const auto lookup = [&](const SecretKey& key) {
    auto found = store->lookup(key);
    EXPECT_TRUE(found.ok()) << found.error();
    return found.ok() ? found.value() : std::nullopt;
  };
  EXPECT_EQ(lookup(bench), std::nullopt) << "nothing kept yet";
  for (const std::string password : {"s3cret pw", "ünïcode – and a second one"}) {
    const auto kept = store->keep(bench, password);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(lookup(bench), password) << "the newest replaces the one before";
  }
  const SecretKey others[] = {{bench.url, "bench-08"},
                              {"mqtts://broker.lab:8884", bench.username},
                              {"mqtt://broker.lab", bench.username}};
  for (const SecretKey& other : others) {
    EXPECT_EQ(lookup(other), std::nullopt) << other.url << " " << other.username;
  }
}

}  // namespace
}  // namespace lumerith
