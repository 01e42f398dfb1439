#include "ble/bluez/bluez_scan.h"

#include <map>
#include <string_view>

namespace lumerith::bluez {
namespace {

// What a Linux user can do when scanning cannot start, appended to the
// system's text: the D-Bus error names tell which service or device is missing.
constexpr std::string_view kNoBusHint =
    "The D-Bus system bus is not reachable: is the dbus service running? systemctl start dbus";
constexpr std::string_view kNotRunningHint =
    "BlueZ is not running: is the bluetooth service running? systemctl start bluetooth";
constexpr std::string_view kSilentHint = "BlueZ does not answer: systemctl restart bluetooth";
constexpr std::string_view kNoAdapterHint =
    "Plug in a Bluetooth adapter or check that its driver is loaded: bluetoothctl list shows the "
    "adapters BlueZ knows";
constexpr std::string_view kPoweredOffHint = "The Bluetooth adapter is off: bluetoothctl power on";
constexpr std::string_view kBlockedHint =
    "The Bluetooth adapter is blocked by rfkill: rfkill unblock bluetooth (a hardware switch or "
    "key has to be turned on by hand)";
constexpr std::string_view kOffOrBlockedHint =
    "The Bluetooth adapter is off or blocked by rfkill: bluetoothctl power on, or rfkill unblock "
    "bluetooth if it is blocked";

std::string with_hint(std::string text, std::string_view hint) {
  if (hint.empty()) return text;
  return text + ". " + std::string(hint);
}

bool mentions_rfkill(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  return lower.find("rfkill") != std::string::npos;
}

// The hint for a failed call to BlueZ once the bus is connected.
std::string_view hint_for_call(std::string_view text) {
  const std::string_view name = error_name_in(text);
  if (name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.ServiceUnknown") {
    return kNotRunningHint;
  }
  if (name == "org.freedesktop.DBus.Error.Timeout" ||
      name == "org.freedesktop.DBus.Error.NoReply") {
    return kSilentHint;
  }
  if (name == "org.freedesktop.DBus.Error.Disconnected") return kNoBusHint;
  if (name == "org.bluez.Error.Blocked" || mentions_rfkill(text)) return kBlockedHint;
  return {};
}

// What the callback thread keeps for one scan; only that thread touches it.
struct ScanState {
  struct Known {
    std::uint64_t address = 0;
    std::string name;
    bool advertised = false;  // seen advertising during this scan
  };
  std::shared_ptr<DeviceTable> table;
  std::string device_prefix;  // the adapter's path and "/"
  std::map<std::string, Known> devices;

  // A device object as BlueZ lists or adds it. Only one with a signal
  // strength counts: BlueZ drops the strength when discovery stops, so a
  // device merely remembered from earlier has none.
  void learn(const std::string& path, GVariant* properties) {
    if (path.compare(0, device_prefix.size(), device_prefix) != 0) return;
    const auto address_text = string_property(properties, "Address");
    const auto address = address_text ? parse_address_text(*address_text) : std::nullopt;
    if (!address) return;
    Known& known = devices[path];
    known.address = *address;
    known.name = string_property(properties, "Name").value_or("");
    const Variant rssi = property(properties, "RSSI", G_VARIANT_TYPE_INT16);
    if (rssi) {
      known.advertised = true;
      table->on_advertisement_received(
          {known.address, g_variant_get_int16(rssi.get()), known.name});
    }
  }

  void changed(const std::string& path, GVariant* properties) {
    const auto it = devices.find(path);
    if (it == devices.end()) return;
    Known& known = it->second;
    const auto name = string_property(properties, "Name");
    if (name) known.name = *name;
    const Variant rssi = property(properties, "RSSI", G_VARIANT_TYPE_INT16);
    if (rssi) known.advertised = true;
    const Variant maker_data(g_variant_lookup_value(properties, "ManufacturerData", nullptr));
    const Variant service_data(g_variant_lookup_value(properties, "ServiceData", nullptr));
    const bool carries_advertisement = rssi || name || maker_data || service_data;
    if (!known.advertised || !carries_advertisement) return;
    std::optional<std::int16_t> strength;
    if (rssi) strength = g_variant_get_int16(rssi.get());
    table->on_advertisement_received({known.address, strength, known.name});
  }
};

using SharedState = std::shared_ptr<ScanState>;

ScanState& state_of(gpointer data) { return **static_cast<SharedState*>(data); }
void free_state(gpointer data) { delete static_cast<SharedState*>(data); }

void on_interfaces_added(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sa{sv}})"))) return;
  const gchar* path = nullptr;
  GVariant* interfaces = nullptr;
  g_variant_get(parameters, "(&o@a{sa{sv}})", &path, &interfaces);
  const Variant owned(interfaces);
  const Variant device(
      g_variant_lookup_value(interfaces, kDeviceInterface, G_VARIANT_TYPE_VARDICT));
  if (device) state_of(data).learn(path, device.get());
}

void on_interfaces_removed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oas)"))) return;
  const gchar* path = nullptr;
  g_variant_get(parameters, "(&oas)", &path, nullptr);
  state_of(data).devices.erase(path);
}

void on_properties_changed(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                           const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* interface = nullptr;
  GVariant* changed = nullptr;
  g_variant_get(parameters, "(&s@a{sv}as)", &interface, &changed, nullptr);
  const Variant owned(changed);
  if (g_strcmp0(interface, kDeviceInterface) == 0) state_of(data).changed(path, changed);
}

class BluezWatcher final : public AdvertisementWatcher {
 public:
  BluezWatcher(std::shared_ptr<BluezBus> bus, ConnectionPtr connection, std::string adapter,
               ManagedObjects snapshot)
      : bus_(std::move(bus)),
        connection_(std::move(connection)),
        adapter_(std::move(adapter)),
        snapshot_(std::move(snapshot)) {}
  ~BluezWatcher() override { (void)unregister_handler(); }

  Status<> set_active_scanning() override {
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    g_variant_builder_add(&filter, "{sv}", "DuplicateData", g_variant_new_boolean(TRUE));
    return result_of(bus_->call(adapter_, kAdapterInterface, "SetDiscoveryFilter",
                                g_variant_new("(a{sv})", &filter), nullptr,
                                bus_->timeouts().start_up));
  }

  Status<> register_handler(std::shared_ptr<DeviceTable> table) override {
    auto state = std::make_shared<ScanState>();
    state->table = std::move(table);
    state->device_prefix = adapter_ + "/";
    bus_->on_callback_thread([&] {
      GDBusConnection* c = connection_.get();
      const auto subscribe = [&](const char* interface, const char* member, const char* path,
                                 const char* arg0, GDBusSignalCallback callback) {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            c, kService, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE, callback,
            new SharedState(state), free_state));
      };
      subscribe(kObjectManagerInterface, "InterfacesAdded", "/", nullptr, on_interfaces_added);
      subscribe(kObjectManagerInterface, "InterfacesRemoved", "/", nullptr, on_interfaces_removed);
      subscribe(kPropertiesInterface, "PropertiesChanged", nullptr, kDeviceInterface,
                on_properties_changed);
      for (const auto& [path, interfaces] : snapshot_) {
        const auto device = interfaces.find(kDeviceInterface);
        if (device != interfaces.end()) state->learn(path, device->second.get());
      }
    });
    snapshot_.clear();
    return Status<>::success();
  }

  Status<> start() override {
    const auto started = bus_->call(adapter_, kAdapterInterface, "StartDiscovery", nullptr, nullptr,
                                    bus_->timeouts().start_up);
    if (started.ok()) return Status<>::success();
    const std::string& text = started.error().text;
    const bool not_ready = error_name_in(text) == "org.bluez.Error.NotReady";
    return Failure{with_hint(text, not_ready ? power_hint() : hint_for_call(text))};
  }

  Status<> stop() override {
    return result_of(bus_->call(adapter_, kAdapterInterface, "StopDiscovery", nullptr, nullptr,
                                bus_->timeouts().start_up));
  }

  Status<> unregister_handler() override {
    if (subscriptions_.empty()) return Status<>::success();
    bus_->on_callback_thread([&] {
      for (const guint id : subscriptions_) {
        g_dbus_connection_signal_unsubscribe(connection_.get(), id);
      }
    });
    subscriptions_.clear();
    return Status<>::success();
  }

 private:
  // BlueZ answers NotReady while the adapter is off, whether switched off or
  // blocked by rfkill; PowerState tells which, where BlueZ offers it (it is
  // experimental and often absent).
  std::string_view power_hint() {
    const auto state = bus_->call(adapter_, kPropertiesInterface, "Get",
                                  g_variant_new("(ss)", kAdapterInterface, "PowerState"),
                                  G_VARIANT_TYPE("(v)"), bus_->timeouts().start_up);
    if (!state.ok()) return kOffOrBlockedHint;
    GVariant* value = nullptr;
    g_variant_get(state.value().get(), "(v)", &value);
    const Variant owned(value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return kOffOrBlockedHint;
    const std::string_view power = g_variant_get_string(value, nullptr);
    if (power == "off-blocked") return kBlockedHint;
    if (power == "off" || power == "off-enabling" || power == "on-disabling") {
      return kPoweredOffHint;
    }
    return kOffOrBlockedHint;
  }

  static Status<> result_of(const Result<Variant, GattError>& reply) {
    return reply.ok() ? Status<>::success() : Status<>::failure(reply.error().text);
  }

  std::shared_ptr<BluezBus> bus_;
  ConnectionPtr connection_;
  std::string adapter_;
  ManagedObjects snapshot_;
  std::vector<guint> subscriptions_;
};

}  // namespace

BluezScanBackend::BluezScanBackend(std::shared_ptr<BluezBus> bus) : bus_(std::move(bus)) {}

Result<std::unique_ptr<AdvertisementWatcher>> BluezScanBackend::create_watcher() {
  auto connection = bus_->connection();
  if (!connection.ok()) return Failure{with_hint(connection.error().text, kNoBusHint)};
  auto objects = bus_->managed_objects(bus_->timeouts().start_up);
  if (!objects.ok()) {
    const std::string& text = objects.error().text;
    return Failure{with_hint(text, hint_for_call(text))};
  }
  const auto adapter = first_adapter(objects.value());
  if (!adapter) return Failure{with_hint("No Bluetooth adapter found", kNoAdapterHint)};
  adapter_ = *adapter;
  return std::unique_ptr<AdvertisementWatcher>(std::make_unique<BluezWatcher>(
      bus_, std::move(connection).value(), *adapter, std::move(objects).value()));
}

std::optional<std::string> BluezScanBackend::device_name(std::uint64_t address) {
  std::string path = adapter_ + "/dev_" + address_text(address);
  for (char& c : path) {
    if (c == ':') c = '_';
  }
  auto reply =
      bus_->call(path, kPropertiesInterface, "Get", g_variant_new("(ss)", kDeviceInterface, "Name"),
                 G_VARIANT_TYPE("(v)"), bus_->timeouts().name_lookup);
  if (!reply.ok()) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply.value().get(), "(v)", &value);
  const Variant owned(value);
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value, nullptr));
}

}  // namespace lumerith::bluez
