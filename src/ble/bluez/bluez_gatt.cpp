/*
 * Drives a board's GATT services through BlueZ's D-Bus objects, naming devices, services and
 * characteristics by object path. A connection goes from open_device, which finds the path,
 * through discover_services, which connects and waits, to services, subscribe and start_notify.
 * Method calls block the caller, while notifications and link drops arrive on the bus's callback
 * thread. The objects returned by subscribe and watch_device own their signal subscriptions and
 * end them when destroyed.
 */
#include "ble/bluez/bluez_gatt.h"

#include <vector>

#include "ble/device_table.h"

namespace lumerith::bluez {
namespace {

using Handler = std::shared_ptr<LineBuffer>;

// Runs on the callback thread; `data` is the heap-held Handler made in subscribe.
void on_value_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer data) {
  // g_variant_get needs the exact type, so a signal of another shape is dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  // The interface name is borrowed from the parameters, while the dictionary comes as a new
  // reference that has to be released.
  g_variant_get(parameters, "(&s@a{sv}as)", &interface, &changed, nullptr);
  const Variant owned(changed);
  if (g_strcmp0(interface, kCharacteristicInterface) != 0) return;
  const Variant value = property(changed, "Value", G_VARIANT_TYPE_BYTESTRING);
  // Changes of other properties come through the same signal and carry no Value.
  if (!value) return;
  gsize length = 0;
  // The bytes belong to `value` and are valid only until this function returns.
  const auto* bytes =
      static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value.get(), &length, 1));
  (*static_cast<Handler*>(data))->on_notification(std::span(bytes, length));
}

// Signal subscriptions ended together.
class Subscriptions {
 public:
  Subscriptions(std::shared_ptr<BluezBus> bus, ConnectionPtr connection, std::vector<guint> ids)
      : bus_(std::move(bus)), connection_(std::move(connection)), ids_(std::move(ids)) {}
  // On the callback thread, so that no signal is being handled when this returns.
  ~Subscriptions() {
    bus_->on_callback_thread([&] {
      // An id means something only to the connection that issued it, so that connection is kept
      // here even if the bus has since made a new one.
      for (const guint id : ids_) g_dbus_connection_signal_unsubscribe(connection_.get(), id);
    });
  }
  // A copy would end the same subscriptions twice.
  Subscriptions(const Subscriptions&) = delete;
  Subscriptions& operator=(const Subscriptions&) = delete;

 private:
  std::shared_ptr<BluezBus> bus_;
  ConnectionPtr connection_;
  std::vector<guint> ids_;
};

class BluezSubscription final : public NotifySubscription {
 public:
  BluezSubscription(std::shared_ptr<BluezBus> bus, ConnectionPtr connection, guint id)
      : signals_(std::move(bus), std::move(connection), {id}) {}

 private:
  Subscriptions signals_;
};

class BluezLinkWatch final : public LinkWatch {
 public:
  BluezLinkWatch(std::shared_ptr<BluezBus> bus, ConnectionPtr connection, std::vector<guint> ids)
      : signals_(std::move(bus), std::move(connection), std::move(ids)) {}

 private:
  Subscriptions signals_;
};

// What a device's watch hands its signal handlers.
struct WatchedDevice {
  std::string path;
  // Shared because each of the two subscriptions owns a WatchedDevice of its own, but both report
  // to one callback.
  std::shared_ptr<const std::function<void()>> lost;
};

void free_watched(gpointer data) { delete static_cast<WatchedDevice*>(data); }

void on_device_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = nullptr;
  g_variant_get(parameters, "(&s@a{sv}as)", nullptr, &changed, nullptr);
  const Variant owned(changed);
  const Variant connected = property(changed, "Connected", G_VARIANT_TYPE_BOOLEAN);
  // Only a change to false is a drop; a signal without Connected, or with true, is ignored.
  if (connected && !g_variant_get_boolean(connected.get())) {
    (*static_cast<WatchedDevice*>(data)->lost)();
  }
}

// The bus matches arg0 against strings only, and the removed path is an
// object path: the handler picks out its device.
void on_object_removed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) return;
  const auto* watched = static_cast<WatchedDevice*>(data);
  const gchar* path = nullptr;
  GVariantIter* names = nullptr;
  g_variant_get(parameters, "(&oas)", &path, &names);
  bool device_gone = false;
  const gchar* name = nullptr;
  while (g_variant_iter_next(names, "&s", &name)) {
    // The signal lists the interfaces removed from an object; losing some other interface does not
    // mean that the device is gone.
    if (g_strcmp0(name, kDeviceInterface) == 0) device_gone = true;
  }
  g_variant_iter_free(names);
  if (device_gone && watched->path == path) (*watched->lost)();
}

bool is_true(GVariant* value) {
  return value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value);
}

// An object path is a type of its own in D-Bus, so string_property would find nothing here.
std::optional<std::string> path_property(GVariant* dictionary, const char* name) {
  const Variant value = property(dictionary, name, G_VARIANT_TYPE_OBJECT_PATH);
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

Status<GattError> status_of(const Result<Variant, GattError>& reply) {
  return reply.ok() ? Status<GattError>::success() : Status<GattError>::failure(reply.error());
}

}  // namespace

BluezGattClient::BluezGattClient(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}

// Only looks the device up in BlueZ's object list; the connection itself is made by
// discover_services.
Result<std::string, GattError> BluezGattClient::open_device(const BleDeviceInfo& device) {
  using Opened = Result<std::string, GattError>;
  auto objects = bus_->managed_objects(bus_->timeouts().call);
  if (!objects.ok()) return Failure{objects.error()};
  const auto adapter = first_adapter(objects.value());
  if (!adapter) return Opened::failure({CallFailure::Refused, "No Bluetooth adapter found"});
  // The slash keeps adapter hci1 from matching devices under hci10.
  const std::string prefix = *adapter + "/";
  // Keeps the low 48 bits, the size of a Bluetooth address, so anything above them cannot spoil
  // the comparison.
  const std::uint64_t wanted = device.raw_address & 0xFFFFFFFFFFFFull;
  for (const auto& [path, interfaces] : objects.value()) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const auto found = interfaces.find(kDeviceInterface);
    if (found == interfaces.end()) continue;
    const auto address = string_property(found->second.get(), "Address");
    if (address && parse_address_text(*address) == wanted) return path;
  }
  return Opened::failure({CallFailure::Refused, "Device not found"});
}

Status<GattError> BluezGattClient::discover_services(const std::string& device) {
  auto connection = bus_->connection();
  if (!connection.ok()) return Failure{connection.error()};
  // Created before the subscription, so that the signal comes to this thread's own context and not
  // to the callback thread.
  LocalLoop loop;
  // The handler writes this only while the loop runs on this same thread, so it needs no lock.
  bool resolved = false;
  // Subscribed before connecting so that the change cannot slip past.
  const guint id = g_dbus_connection_signal_subscribe(
      connection.value().get(), kService, kPropertiesInterface, "PropertiesChanged", device.c_str(),
      kDeviceInterface, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        GVariant* changed = nullptr;
        g_variant_get(parameters, "(&s@a{sv}as)", nullptr, &changed, nullptr);
        const Variant owned(changed);
        if (is_true(property(changed, "ServicesResolved", G_VARIANT_TYPE_BOOLEAN).get())) {
          *static_cast<bool*>(data) = true;
        }
      },
      &resolved, nullptr);
  // Every return after the subscription goes through here, because the handler holds a pointer to
  // the local `resolved`.
  const auto finish = [&](Status<GattError> status) {
    g_dbus_connection_signal_unsubscribe(connection.value().get(), id);
    return status;
  };

  auto connected =
      bus_->call(device, kDeviceInterface, "Connect", nullptr, nullptr, bus_->timeouts().connect);
  // A device that is already connected is as good as one just connected, so this one error is let
  // through.
  if (!connected.ok() &&
      connected.error().text.find("(org.bluez.Error.AlreadyConnected)") == std::string::npos) {
    return finish(Status<GattError>::failure(connected.error()));
  }
  // If the services were resolved before the subscription, no change will be signalled, so the
  // present value is read as well. A failed read is not fatal: the wait below decides.
  auto state = bus_->call(device, kPropertiesInterface, "Get",
                          g_variant_new("(ss)", kDeviceInterface, "ServicesResolved"),
                          G_VARIANT_TYPE("(v)"), bus_->timeouts().call);
  if (state.ok()) {
    GVariant* value = nullptr;
    g_variant_get(state.value().get(), "(v)", &value);
    const Variant owned(value);
    if (is_true(value)) resolved = true;
  }
  // A signal that came in during the blocking calls is queued in the context and handled once the
  // loop runs.
  if (!loop.run_until([&] { return resolved; }, bus_->timeouts().resolve)) {
    return finish(Status<GattError>::failure(
        {CallFailure::NoAnswer,
         "Services were not resolved in time (org.freedesktop.DBus.Error.Timeout)"}));
  }
  return finish(Status<GattError>::success());
}

Result<std::vector<GattServiceInfo>, GattError> BluezGattClient::services(
    const std::string& device) {
  auto objects = bus_->managed_objects(bus_->timeouts().call);
  if (!objects.ok()) {
    return Failure{objects.error()};
  }
  std::vector<GattServiceInfo> services;
  for (const auto& [path, interfaces] : objects.value()) {
    const auto service = interfaces.find(kServiceInterface);
    if (service == interfaces.end()) continue;
    // A missing Device property compares as unequal, so such a service is skipped.
    if (path_property(service->second.get(), "Device") != device) continue;
    GattServiceInfo info{path, {}};
    // The object list is flat, so a service's characteristics are found by their Service property,
    // with one pass over the whole list for each service.
    for (const auto& [char_path, char_interfaces] : objects.value()) {
      const auto characteristic = char_interfaces.find(kCharacteristicInterface);
      if (characteristic == char_interfaces.end()) continue;
      if (path_property(characteristic->second.get(), "Service") != path) continue;
      const auto uuid = string_property(characteristic->second.get(), "UUID");
      // A characteristic without a UUID is left out, but a service with no characteristics is
      // still listed.
      if (uuid) info.characteristics.push_back({char_path, *uuid});
    }
    services.push_back(std::move(info));
  }
  return services;
}

Result<std::unique_ptr<NotifySubscription>, GattError> BluezGattClient::subscribe(
    const std::string& characteristic, std::shared_ptr<LineBuffer> handler) {
  auto connection = bus_->connection();
  if (!connection.ok()) return Failure{connection.error()};
  guint id = 0;
  // Subscribing on the callback thread ties delivery to its context; done on the caller's thread,
  // signals would go to a context that may not be running.
  bus_->on_callback_thread([&] {
    id = g_dbus_connection_signal_subscribe(
        connection.value().get(), kService, kPropertiesInterface, "PropertiesChanged",
        characteristic.c_str(), kCharacteristicInterface, G_DBUS_SIGNAL_FLAGS_NONE,
        on_value_changed, new Handler(std::move(handler)),
        [](gpointer data) { delete static_cast<Handler*>(data); });
  });
  // Takes over the connection that issued the id, as unsubscribing needs that same one.
  return std::unique_ptr<NotifySubscription>(
      std::make_unique<BluezSubscription>(bus_, std::move(connection).value(), id));
}

// This asks BlueZ to turn notifications on; subscribe merely listens. Subscribing first means that
// no early value is missed.
Status<GattError> BluezGattClient::start_notify(const std::string& characteristic) {
  return status_of(bus_->call(characteristic, kCharacteristicInterface, "StartNotify", nullptr,
                              nullptr, bus_->timeouts().call));
}

// Does not wait, so a silent BlueZ cannot hold up the caller.
void BluezGattClient::stop_notify(const std::string& characteristic) {
  bus_->send_without_reply(characteristic, kCharacteristicInterface, "StopNotify", nullptr);
}

Status<GattError> BluezGattClient::write_without_response(const std::string& characteristic,
                                                          std::span<const std::uint8_t> bytes) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  // This option makes BlueZ use a write without response, so success means that BlueZ took the
  // bytes, not that the board confirmed them.
  g_variant_builder_add(&options, "{sv}", "type", g_variant_new_string("command"));
  // Copies the bytes, so the caller's buffer is not needed after the call. The builder and this
  // value are both consumed by g_variant_new below.
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  return status_of(bus_->call(characteristic, kCharacteristicInterface, "WriteValue",
                              g_variant_new("(@aya{sv})", value, &options), nullptr,
                              bus_->timeouts().call));
}

// `lost` may run on the callback thread, or on the calling thread before this returns. It can also
// run more than once, for instance when a device disconnects and is then removed, so the receiver
// has to accept repeats. Without a bus connection the result is null and `lost` is not called.
std::unique_ptr<LinkWatch> BluezGattClient::watch_device(const std::string& device,
                                                         std::function<void()> lost) {
  auto connection = bus_->connection();
  if (!connection.ok()) return nullptr;
  const auto handler = std::make_shared<const std::function<void()>>(std::move(lost));
  std::vector<guint> ids;
  bus_->on_callback_thread([&] {
    GDBusConnection* bus = connection.value().get();
    ids.push_back(g_dbus_connection_signal_subscribe(
        bus, kService, kPropertiesInterface, "PropertiesChanged", device.c_str(), kDeviceInterface,
        G_DBUS_SIGNAL_FLAGS_NONE, on_device_changed, new WatchedDevice{device, handler},
        free_watched));
    ids.push_back(g_dbus_connection_signal_subscribe(
        bus, kService, kObjectManagerInterface, "InterfacesRemoved", "/", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_object_removed, new WatchedDevice{device, handler},
        free_watched));
  });
  // The subscriptions are in place before the state is read, so a drop between the two steps is
  // still signalled.
  auto watch =
      std::make_unique<BluezLinkWatch>(bus_, std::move(connection).value(), std::move(ids));
  // A link that dropped before the watch began is told of now.
  auto state = bus_->call(device, kPropertiesInterface, "Get",
                          g_variant_new("(ss)", kDeviceInterface, "Connected"),
                          G_VARIANT_TYPE("(v)"), bus_->timeouts().call);
  // A timeout or other unanswered read says nothing about the link, so only a clear answer, either
  // not connected or refused, counts as a drop.
  if (state.ok()) {
    GVariant* value = nullptr;
    g_variant_get(state.value().get(), "(v)", &value);
    const Variant owned(value);
    if (!is_true(value)) (*handler)();
  } else if (state.error().kind == CallFailure::Refused) {
    (*handler)();  // the device is gone already
  }
  return watch;
}

// Waits for BlueZ's answer up to the call timeout, but drops the result, as the caller is letting
// go of the device anyway.
void BluezGattClient::close_device(const std::string& device) {
  (void)bus_->call(device, kDeviceInterface, "Disconnect", nullptr, nullptr, bus_->timeouts().call);
}

}  // namespace lumerith::bluez
