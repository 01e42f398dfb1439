#pragma once

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ble/gatt_link.h"
#include "spine/result.h"

namespace lumerith::bluez {

inline constexpr const char* kService = "org.bluez";
inline constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";
inline constexpr const char* kServiceInterface = "org.bluez.GattService1";
inline constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";
inline constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
inline constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";

using Milliseconds = std::chrono::milliseconds;

// Bounds for every wait on the stack, so that a silent BlueZ cannot hold the
// worker for ever.
struct BusTimeouts {
  Milliseconds start_up{1000};  // bus connection, adapter look-up, discovery start and stop
  Milliseconds call{5000};      // object list, notify switch, write, disconnect
  Milliseconds connect{25000};  // Device1.Connect
  Milliseconds resolve{10000};  // services resolved after connecting
  Milliseconds name_lookup{1000};
};

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The system's text for a failed call: "<message> (<D-Bus error name>)",
// with how it failed.
GattError error_from(const GError* error);

// The D-Bus error name at the end of a text made by error_from; empty when
// the text ends with none.
std::string_view error_name_in(std::string_view text);

// The interfaces of one object, each as its a{sv} property dictionary.
using ObjectInterfaces = std::map<std::string, Variant>;
// Every object BlueZ manages, in object-path order.
using ManagedObjects = std::map<std::string, ObjectInterfaces>;

ManagedObjects managed_objects_from(GVariant* reply);

// The first object (in path order) with the adapter interface.
std::optional<std::string> first_adapter(const ManagedObjects& objects);

// A property of the given type from an a{sv} dictionary, if present.
Variant property(GVariant* dictionary, const char* name, const GVariantType* type);
std::optional<std::string> string_property(GVariant* dictionary, const char* name);

// The D-Bus connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set)
// and the system callback thread, which runs a private main context on which
// every signal of ours is delivered.
class BluezBus {
 public:
  explicit BluezBus(BusTimeouts timeouts = {});
  ~BluezBus();
  BluezBus(const BluezBus&) = delete;
  BluezBus& operator=(const BluezBus&) = delete;

  const BusTimeouts& timeouts() const { return timeouts_; }

  // Worker thread only. Connects on first use and again after the bus was lost.
  Result<ConnectionPtr, GattError> connection();

  // A method call on org.bluez, waited for at most `timeout`.
  Result<Variant, GattError> call(const std::string& path, const char* interface,
                                  const char* method, GVariant* parameters,
                                  const GVariantType* reply_type, Milliseconds timeout);

  // A method call whose answer nobody waits for.
  void send_without_reply(const std::string& path, const char* interface, const char* method,
                          GVariant* parameters);

  Result<ManagedObjects, GattError> managed_objects(Milliseconds timeout);

  // Runs `task` on the system callback thread and returns once it has run.
  void on_callback_thread(const std::function<void()>& task);

 private:
  BusTimeouts timeouts_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  ConnectionPtr connection_;
};

// A private main context made thread-default on the calling thread, for
// bounded waits on signals without touching the callback thread.
class LocalLoop {
 public:
  LocalLoop();
  ~LocalLoop();
  LocalLoop(const LocalLoop&) = delete;
  LocalLoop& operator=(const LocalLoop&) = delete;
  // Iterates until `done()` or the timeout; returns done().
  bool run_until(const std::function<bool()>& done, Milliseconds timeout);

 private:
  GMainContext* context_;
};

}  // namespace lumerith::bluez
