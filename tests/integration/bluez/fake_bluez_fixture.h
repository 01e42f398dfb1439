#pragma once

#include <gio/gio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace lumerith::testing {

// The board the tests add to the fake service, and the objects the service
// gives it: the device and its notify (TX) and write (RX) characteristics.
inline constexpr const char* kBoardAddress = "D8:3A:DD:01:02:0F";
inline const std::string kDevicePath = "/org/bluez/hci0/dev_D8_3A_DD_01_02_0F";
inline const std::string kTx = kDevicePath + "/service0010/char0011";
inline const std::string kRx = kDevicePath + "/service0010/char0014";

// A private bus with our fake BlueZ on it; the system bus address of this
// process points at it while the fixture lives.
class FakeBluez {
 public:
  // Without `start_service` the bus runs but nobody owns org.bluez.
  explicit FakeBluez(std::vector<std::string> args = {}, bool start_service = true)
      : args_(std::move(args)) {
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"});
    auto address = bus_->read_line(std::chrono::seconds(10));
    if (!address) return;
    address_ = *address;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (start_service && !this->start_service()) return;
    control_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ready_ = control_ != nullptr;
  }
  ~FakeBluez() {
    if (control_) g_object_unref(control_);
    service_.reset();
    bus_.reset();
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  bool ready() const { return ready_; }

  // Starts the service afresh: no devices, discovery off. True once it owns its name.
  bool start_service() {
    std::vector<std::string> argv = args_;
    argv.insert(argv.begin(), FAKE_BLUEZ_PATH);
    service_ = std::make_unique<ChildProcess>(argv);
    return service_->read_until("ready", std::chrono::seconds(10)).has_value();
  }

  // Kills the service, as a crash would; true once the bus has seen its name go.
  bool kill_service() {
    service_.reset();
    return wait_for_owner(false);
  }

  // One control call; the reply, or null when it failed.
  GVariant* control(const char* method, GVariant* parameters, const char* reply = nullptr) {
    return g_dbus_connection_call_sync(control_, "org.bluez", "/org/lumerith/FakeBluez",
                                       "org.lumerith.FakeBluez", method, parameters,
                                       reply ? G_VARIANT_TYPE(reply) : nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  }
  void call(const char* method, GVariant* parameters) {
    if (GVariant* r = control(method, parameters)) g_variant_unref(r);
  }

  // Adds a device; options: Name (s), RSSI (n), Profile (s), Behaviour (s).
  std::string add_device(const std::string& address, GVariant* options) {
    GVariant* r = control("AddDevice", g_variant_new("(s@a{sv})", address.c_str(), options), "(o)");
    if (!r) return "";
    const gchar* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    std::string result = path;
    g_variant_unref(r);
    return result;
  }

  void set_device(const std::string& path, GVariant* changes, bool emit = true) {
    call("SetDevice", g_variant_new("(o@a{sv}b)", path.c_str(), changes, emit));
  }

  void notify(const std::string& characteristic, const std::string& bytes) {
    call("Notify", g_variant_new("(o@ay)", characteristic.c_str(),
                                 g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(),
                                                           bytes.size(), 1)));
  }

  // Writes received on a characteristic since the last call: bytes and type.
  std::vector<std::pair<std::string, std::string>> take_writes(const std::string& characteristic) {
    std::vector<std::pair<std::string, std::string>> writes;
    GVariant* r = control("TakeWrites", g_variant_new("(o)", characteristic.c_str()), "(a(ays))");
    if (!r) return writes;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(a(ays))", &it);
    GVariant* bytes = nullptr;
    const gchar* type = nullptr;
    while (g_variant_iter_next(it, "(@ay&s)", &bytes, &type)) {
      gsize n = 0;
      const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
      writes.emplace_back(std::string(data, n), type);
      g_variant_unref(bytes);
    }
    g_variant_iter_free(it);
    g_variant_unref(r);
    return writes;
  }

  // The BlueZ calls made since the last call.
  std::vector<std::string> calls() {
    std::vector<std::string> calls;
    GVariant* r = control("Calls", nullptr, "(as)");
    if (!r) return calls;
    GVariantIter* it = nullptr;
    g_variant_get(r, "(as)", &it);
    const gchar* c = nullptr;
    while (g_variant_iter_next(it, "&s", &c)) calls.emplace_back(c);
    g_variant_iter_free(it);
    g_variant_unref(r);
    return calls;
  }

 private:
  // Waits, on a private main context, until org.bluez has an owner or has none.
  bool wait_for_owner(bool wanted) {
    struct Watch {
      bool owned;
      bool expired = false;
    } watch{!wanted};
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint id = g_bus_watch_name_on_connection(
        control_, "org.bluez", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
          static_cast<Watch*>(data)->owned = true;
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<Watch*>(data)->owned = false;
        },
        &watch, nullptr);
    GSource* timer = g_timeout_source_new_seconds(10);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          static_cast<Watch*>(data)->expired = true;
          return G_SOURCE_REMOVE;
        },
        &watch, nullptr);
    g_source_attach(timer, context);
    while (watch.owned != wanted && !watch.expired) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_bus_unwatch_name(id);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return watch.owned == wanted;
  }

  std::vector<std::string> args_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> service_;
  std::string address_;
  GDBusConnection* control_ = nullptr;
  bool ready_ = false;
};

// A vardict from name/value pairs; the values are floating GVariants.
inline GVariant* options(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : entries) g_variant_builder_add(&b, "{sv}", name, value);
  return g_variant_builder_end(&b);
}

}  // namespace lumerith::testing
