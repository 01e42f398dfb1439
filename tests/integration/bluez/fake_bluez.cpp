// A small stand-in for BlueZ on a private bus: an object manager, one adapter
// with discovery, and devices with GATT services that tests add and drive
// through a control interface on the same connection.
#include <gio/gio.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr const char* kAdapterPath = "/org/bluez/hci0";
// TX and RX are named from the board's side: the link subscribes to TX and writes to RX.
constexpr const char* kTxUuid = "5e0b7a21-3c94-4f1d-8e62-a7d4c0b19f35";
constexpr const char* kRxUuid = "5e0b7a22-6d18-4b2a-9f07-c3e85a41d276";
constexpr const char* kBridgeServiceUuid = "5e0b7a20-0000-4000-8000-00805f9b34fb";
// The standard Generic Attribute service with its Service Changed characteristic, which stands
// ahead of the bridge in all profiles but "none", so a client has to search by UUID and cannot
// take the first service.
constexpr const char* kGenericUuid = "00001801-0000-1000-8000-00805f9b34fb";
constexpr const char* kChangedUuid = "00002a05-0000-1000-8000-00805f9b34fb";

// GDBus checks incoming calls against this description before method_call runs, so handlers unpack
// arguments without checking their types. An interface given to add_object and a property read
// through get_property must be declared here.
constexpr const char* kIntrospection = R"xml(<node>
<interface name="org.freedesktop.DBus.ObjectManager">
  <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
</interface>
<interface name="org.bluez.Adapter1">
  <method name="SetDiscoveryFilter"><arg type="a{sv}" direction="in"/></method>
  <method name="StartDiscovery"/>
  <method name="StopDiscovery"/>
  <property name="Address" type="s" access="read"/>
  <property name="Powered" type="b" access="read"/>
  <property name="PowerState" type="s" access="read"/>
  <property name="Discovering" type="b" access="read"/>
</interface>
<interface name="org.bluez.Device1">
  <method name="Connect"/>
  <method name="Disconnect"/>
  <property name="Address" type="s" access="read"/>
  <property name="AddressType" type="s" access="read"/>
  <property name="Name" type="s" access="read"/>
  <property name="Alias" type="s" access="read"/>
  <property name="RSSI" type="n" access="read"/>
  <property name="Adapter" type="o" access="read"/>
  <property name="Connected" type="b" access="read"/>
  <property name="ServicesResolved" type="b" access="read"/>
</interface>
<interface name="org.bluez.GattService1">
  <property name="UUID" type="s" access="read"/>
  <property name="Device" type="o" access="read"/>
  <property name="Primary" type="b" access="read"/>
</interface>
<interface name="org.bluez.GattCharacteristic1">
  <method name="StartNotify"/>
  <method name="StopNotify"/>
  <method name="WriteValue"><arg type="ay" direction="in"/><arg type="a{sv}" direction="in"/></method>
  <property name="UUID" type="s" access="read"/>
  <property name="Service" type="o" access="read"/>
  <property name="Value" type="ay" access="read"/>
  <property name="Notifying" type="b" access="read"/>
  <property name="Flags" type="as" access="read"/>
</interface>
<interface name="org.lumerith.FakeBluez">
  <method name="AddDevice"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SetDevice"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="b" direction="in"/></method>
  <method name="RemoveDevice"><arg type="o" direction="in"/></method>
  <method name="LoseLink"><arg type="o" direction="in"/></method>
  <method name="SetPowered"><arg type="b" direction="in"/></method>
  <method name="SetSilent"><arg type="b" direction="in"/></method>
  <method name="Notify"><arg type="o" direction="in"/><arg type="ay" direction="in"/></method>
  <method name="TakeWrites"><arg type="o" direction="in"/><arg type="a(ays)" direction="out"/></method>
  <method name="Calls"><arg type="as" direction="out"/></method>
  <method name="Stream"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="in"/><arg type="u" direction="in"/></method>
  <method name="StreamTimes"><arg type="b" direction="out"/><arg type="at" direction="out"/></method>
</interface>
</node>)xml";

// One object on the bus. `interfaces` maps interface to property to value and owns one reference
// to each value; a property missing from the map is one the object does not have at present.
struct Object {
  std::map<std::string, std::map<std::string, GVariant*>> interfaces;
  // One id for each interface, needed to take the object off the bus again.
  std::vector<guint> registrations;
  std::string behaviour;  // devices: "", "unreachable", "notify_refused", "never_resolves"
  std::string profile;    // devices: which services they expose once connected
};

// Used from the main loop's thread without a lock. The stream thread keeps to `bus` and to the
// variables under stream_mutex; it must not touch the maps.
GDBusConnection* bus = nullptr;
GDBusNodeInfo* node = nullptr;
// The map is sorted by path, so a parent comes before its children; drop_services builds on that.
std::map<std::string, Object> objects;
std::vector<std::string> calls;
// For each characteristic path, the bytes and the write type of each WriteValue, oldest first,
// until TakeWrites fetches them.
std::map<std::string, std::vector<std::pair<std::vector<std::uint8_t>, std::string>>> writes;
bool silent = false;
std::vector<GDBusMethodInvocation*> held;  // calls never answered while silent
bool power_state = true;                   // whether the adapter shows PowerState
std::string discovery_error;               // "<name>:<message>" that StartDiscovery answers

// Guards the two variables below, which the stream thread writes and the main loop reads.
std::mutex stream_mutex;
bool stream_done = true;
std::vector<std::uint64_t> stream_times;

void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant*, GDBusMethodInvocation*, gpointer);
GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GError**, gpointer);
// There is no setter, so clients cannot write properties. GDBus answers property reads itself by
// way of get_property, without passing through method_call.
const GDBusInterfaceVTable kVTable = {method_call, get_property, nullptr, {}};

// The builder takes its own references, so the stored values stay owned by the map. The result is
// floating and belongs to whatever container it is put in.
GVariant* properties_of(const std::map<std::string, GVariant*>& props) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : props) g_variant_builder_add(&b, "{sv}", name.c_str(), value);
  return g_variant_builder_end(&b);
}

GVariant* interfaces_of(const Object& object) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sa{sv}}"));
  for (const auto& [name, props] : object.interfaces) {
    g_variant_builder_add(&b, "{s@a{sv}}", name.c_str(), properties_of(props));
  }
  return g_variant_builder_end(&b);
}

// Sends one signal for all of `changed`. Names in `invalidated` go without a value, which tells
// clients that the property no longer has one.
void emit_changed(const std::string& path, const char* interface,
                  const std::map<std::string, GVariant*>& changed,
                  const std::vector<std::string>& invalidated = {}) {
  GVariantBuilder gone;
  g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
  for (const auto& name : invalidated) g_variant_builder_add(&gone, "s", name.c_str());
  g_dbus_connection_emit_signal(
      bus, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(s@a{sv}as)", interface, properties_of(changed), &gone), nullptr);
}

// Stores the value and signals it even if it equals the old one. The object should exist already:
// the lookup would otherwise create an entry that was never registered on the bus.
void set(const std::string& path, const char* interface, const std::string& name, GVariant* value,
         bool emit = true) {
  auto& props = objects[path].interfaces[interface];
  // Takes over a floating value or adds a reference to a shared one. It comes before the old value
  // is released, so storing the same variant again does not free it.
  g_variant_ref_sink(value);
  if (props.count(name)) g_variant_unref(props[name]);
  props[name] = value;
  if (emit) emit_changed(path, interface, {{name, value}});
}

// Takes a property away and announces it as invalidated; a property that is not there causes no
// signal.
void unset(const std::string& path, const char* interface, const std::string& name) {
  auto& props = objects[path].interfaces[interface];
  if (!props.count(name)) return;
  g_variant_unref(props[name]);
  props.erase(name);
  emit_changed(path, interface, {}, {name});
}

// Takes over the floating values in `ifaces` and registers each interface. `path` must not be on
// the bus already, as a second registration of the same interface there fails.
void add_object(const std::string& path,
                std::map<std::string, std::map<std::string, GVariant*>> ifaces,
                bool announce = true) {
  Object& object = objects[path];
  for (auto& [name, props] : ifaces) {
    for (auto& [key, value] : props) g_variant_ref_sink(value);
    object.interfaces[name] = props;
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, name.c_str());
    object.registrations.push_back(g_dbus_connection_register_object(
        bus, path.c_str(), info, &kVTable, nullptr, nullptr, nullptr));
  }
  // Announced after registering, so a client that reacts at once can already call the object.
  if (announce) {
    g_dbus_connection_emit_signal(
        bus, nullptr, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded",
        g_variant_new("(o@a{sa{sv}})", path.c_str(), interfaces_of(object)), nullptr);
  }
}

// Unknown paths are ignored. `path` is still needed after the erase, so it must not refer to the
// key inside the map; callers pass copies.
void remove_object(const std::string& path) {
  const auto it = objects.find(path);
  if (it == objects.end()) return;
  GVariantBuilder names;
  g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
  // The names for the signal have to be collected here, before the entry is erased.
  for (auto& [name, props] : it->second.interfaces) {
    g_variant_builder_add(&names, "s", name.c_str());
    for (auto& [key, value] : props) g_variant_unref(value);
  }
  for (guint id : it->second.registrations) g_dbus_connection_unregister_object(bus, id);
  objects.erase(it);
  g_dbus_connection_emit_signal(bus, nullptr, "/", "org.freedesktop.DBus.ObjectManager",
                                "InterfacesRemoved", g_variant_new("(oas)", path.c_str(), &names),
                                nullptr);
}

// Returns copies of the paths, so callers may add or remove objects while they walk the result.
// The match is on plain text, so a prefix without a closing slash includes the object itself.
std::vector<std::string> objects_under(const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& [path, object] : objects) {
    if (path.compare(0, prefix.size(), prefix) == 0) found.push_back(path);
  }
  return found;
}

// 0x10 becomes "0010". The mask keeps the text to four digits, within the buffer.
std::string hex4(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

void add_service(const std::string& device, int handle, const char* uuid) {
  const std::string path = device + "/service" + hex4(handle);
  add_object(path, {{"org.bluez.GattService1",
                     {{"UUID", g_variant_new_string(uuid)},
                      {"Device", g_variant_new_object_path(device.c_str())},
                      {"Primary", g_variant_new_boolean(TRUE)}}}});
}

// The path nests under the service: service 0x0010 and handle 0x0011 give
// <device>/service0010/char0011. The value starts empty and Notifying false, so Notify drops its
// bytes until StartNotify has been called.
void add_characteristic(const std::string& device, int service, int handle, const char* uuid,
                        const char* flag) {
  const std::string service_path = device + "/service" + hex4(service);
  const std::string path = service_path + "/char" + hex4(handle);
  const char* flags[] = {flag, nullptr};
  add_object(path, {{"org.bluez.GattCharacteristic1",
                     {{"UUID", g_variant_new_string(uuid)},
                      {"Service", g_variant_new_object_path(service_path.c_str())},
                      {"Value", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1)},
                      {"Notifying", g_variant_new_boolean(FALSE)},
                      {"Flags", g_variant_new_strv(flags, -1)}}}});
}

// Services in handle order; the profile decides which of the bridge's
// characteristics exist and where.
void export_services(const std::string& device, const std::string& profile) {
  // Such a device has no services at all, yet it still reports them as resolved after Connect.
  if (profile == "none") return;
  add_service(device, 0x0001, kGenericUuid);
  add_characteristic(device, 0x0001, 0x0002, kChangedUuid, "indicate");
  // Two services with the same UUID, RX in the first and TX in the second.
  if (profile == "tx_second") {
    add_service(device, 0x0010, kBridgeServiceUuid);
    add_characteristic(device, 0x0010, 0x0011, kRxUuid, "write-without-response");
    add_service(device, 0x0020, kBridgeServiceUuid);
    add_characteristic(device, 0x0020, 0x0021, kTxUuid, "notify");
    return;
  }
  // The ordinary bridge: TX at handle 0x0011 and RX at 0x0014 of one service. The "no_tx" and
  // "no_rx" profiles each leave one out, and an unknown profile name gets both.
  add_service(device, 0x0010, kBridgeServiceUuid);
  if (profile != "no_tx") add_characteristic(device, 0x0010, 0x0011, kTxUuid, "notify");
  if (profile != "no_rx")
    add_characteristic(device, 0x0010, 0x0014, kRxUuid, "write-without-response");
}

// Walks backwards so that characteristics go before the service that holds them. The slash keeps
// the device itself out of the list.
void drop_services(const std::string& device) {
  auto paths = objects_under(device + "/");
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) remove_object(*it);
}

// Answering uses up the invocation, so callers return right after this; a second answer to the
// same call must not follow.
void return_error(GDBusMethodInvocation* invocation, const char* name, const char* message) {
  g_dbus_method_invocation_return_dbus_error(invocation, name, message);
}

// Cuts a service or characteristic path back to its device: <device>/service0010/char0011 gives
// <device>. A path without a service part is returned as it is.
std::string device_of(const std::string& path) {
  const auto at = path.find("/service");
  return at == std::string::npos ? path : path.substr(0, at);
}

// GDBus releases the value it gets, hence the extra reference. Declared properties can be missing,
// such as RSSI on a device that has not been heard, and these are answered with an error.
GVariant* get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                       const gchar* name, GError** error, gpointer) {
  const auto o = objects.find(path);
  if (o != objects.end()) {
    const auto i = o->second.interfaces.find(interface);
    if (i != o->second.interfaces.end()) {
      const auto p = i->second.find(name);
      if (p != i->second.end()) return g_variant_ref(p->second);
    }
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No such property '%s'", name);
  return nullptr;
}

void adapter_call(const std::string& method, GVariant* parameters,
                  GDBusMethodInvocation* invocation) {
  if (method == "SetDiscoveryFilter") {
    GVariant* filter = g_variant_get_child_value(parameters, 0);
    // Printed without type annotations, giving text such as {'Transport': <'le'>, 'DuplicateData':
    // <true>}, which the tests compare literally.
    gchar* text = g_variant_print(filter, FALSE);
    calls.push_back("SetDiscoveryFilter " + std::string(text));
    g_free(text);
    g_variant_unref(filter);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "StartDiscovery") {
    // Logged before the checks, so refused attempts show in the log too.
    calls.push_back("StartDiscovery");
    GVariant* powered = objects[kAdapterPath].interfaces["org.bluez.Adapter1"]["Powered"];
    if (!g_variant_get_boolean(powered))
      return return_error(invocation, "org.bluez.Error.NotReady", "Resource Not Ready");
    // An adapter that is off has answered NotReady by now, so this error shows only on a powered
    // one.
    if (!discovery_error.empty()) {
      // Splits at the first colon. D-Bus error names contain none, so the message may have colons
      // of its own: "org.bluez.Error.Failed:Blocked through rfkill" gives the name and "Blocked
      // through rfkill".
      const auto colon = discovery_error.find(':');
      return return_error(invocation, discovery_error.substr(0, colon).c_str(),
                          discovery_error.substr(colon + 1).c_str());
    }
    set(kAdapterPath, "org.bluez.Adapter1", "Discovering", g_variant_new_boolean(TRUE));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "StopDiscovery") {
    calls.push_back("StopDiscovery");
    set(kAdapterPath, "org.bluez.Adapter1", "Discovering", g_variant_new_boolean(FALSE));
    // As BlueZ does: the strengths seen during discovery are dropped.
    for (const auto& path : objects_under(std::string(kAdapterPath) + "/dev_")) {
      // The prefix also matches services and characteristics below a device. Without this test,
      // unset would add an empty Device1 interface to them.
      if (objects[path].interfaces.count("org.bluez.Device1"))
        unset(path, "org.bluez.Device1", "RSSI");
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// Runs once on the main loop, 30 ms after a Connect, and owns the string it is given. The device
// is looked up again because it may have been removed meanwhile, and set would then bring back an
// entry for it.
gboolean resolve_later(gpointer data) {
  std::string* device = static_cast<std::string*>(data);
  if (objects.count(*device))
    set(*device, "org.bluez.Device1", "ServicesResolved", g_variant_new_boolean(TRUE));
  delete device;
  return G_SOURCE_REMOVE;
}

void device_call(const std::string& path, const std::string& method,
                 GDBusMethodInvocation* invocation) {
  // The reference stays good while services come and go below, because inserting into or erasing
  // from a std::map does not move other entries.
  Object& device = objects[path];
  calls.push_back(method + " " + path);
  if (method == "Connect") {
    // Connected stays false and no services appear.
    if (device.behaviour == "unreachable") {
      return return_error(invocation, "org.bluez.Error.Failed", "le-connection-abort-by-local");
    }
    set(path, "org.bluez.Device1", "Connected", g_variant_new_boolean(TRUE));
    // The answer goes out before the services exist, so a client cannot take it as a sign that
    // they are there; it has to wait for ServicesResolved.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // After LoseLink the old services are still on the bus, and their paths must be freed before
    // they can be registered again.
    drop_services(path);
    export_services(path, device.profile);
    // With "never_resolves" the services are exported but the flag stays false, so the wait ends
    // only by the client's own timeout.
    if (device.behaviour != "never_resolves")
      g_timeout_add(30, resolve_later, new std::string(path));
  } else if (method == "Disconnect") {
    // An orderly disconnect takes the services away, unlike LoseLink, which leaves them. It is
    // answered the same way when the device was not connected.
    drop_services(path);
    set(path, "org.bluez.Device1", "ServicesResolved", g_variant_new_boolean(FALSE));
    set(path, "org.bluez.Device1", "Connected", g_variant_new_boolean(FALSE));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void characteristic_call(const std::string& path, const std::string& method, GVariant* parameters,
                         GDBusMethodInvocation* invocation) {
  // Behaviour and connection state are kept on the device, not on the characteristic that is
  // called.
  const Object& device = objects[device_of(path)];
  if (method == "StartNotify") {
    // Logged even if it is refused next. Writes are not logged here; they are kept in `writes`.
    calls.push_back("StartNotify " + path);
    if (device.behaviour == "notify_refused") {
      return return_error(invocation, "org.bluez.Error.NotPermitted", "Notify not permitted");
    }
    set(path, "org.bluez.GattCharacteristic1", "Notifying", g_variant_new_boolean(TRUE));
  } else if (method == "StopNotify") {
    calls.push_back("StopNotify " + path);
    set(path, "org.bluez.GattCharacteristic1", "Notifying", g_variant_new_boolean(FALSE));
  } else if (method == "WriteValue") {
    const auto props = device.interfaces.find("org.bluez.Device1");
    // Services outlive a lost link, so a write can still reach this object and has to be refused
    // here. A device entry without a Connected property does not count as lost.
    const bool lost = props != device.interfaces.end() && props->second.count("Connected") &&
                      !g_variant_get_boolean(props->second.at("Connected"));
    if (lost) {
      return return_error(invocation, "org.bluez.Error.Failed", "Not connected");
    }
    GVariant* value = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(@ay@a{sv})", &value, &options);
    gsize length = 0;
    // Points into `value`, so the bytes are copied into the log before that is released. The
    // element size of 1 matches the byte array.
    const auto* bytes =
        static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &length, 1));
    // Stays empty if the client names no write type. The text is borrowed from `options` and
    // copied before that is released.
    const char* type = "";
    g_variant_lookup(options, "type", "&s", &type);
    writes[path].emplace_back(std::vector<std::uint8_t>(bytes, bytes + length), type);
    g_variant_unref(value);
    g_variant_unref(options);
  }
  // The shared answer for all three methods; refused calls have returned before this point.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// D-Bus paths cannot hold colons: D8:3A:DD:01:02:0F gives /org/bluez/hci0/dev_D8_3A_DD_01_02_0F.
std::string device_path(const std::string& address) {
  std::string path = std::string(kAdapterPath) + "/dev_" + address;
  for (char& c : path) {
    if (c == ':') c = '_';
  }
  return path;
}

// This clock has one time base for all processes on the machine and is not moved by changes to the
// wall clock, so a receiver can compare its own readings with these.
std::uint64_t monotonic_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1000000000ull +
         static_cast<std::uint64_t>(t.tv_nsec);
}

// Lines "V: 3.30 V,#<n>" cut into `chunk`-byte notifications, `per_event` of
// them every `period_us`; for each line, the time its terminator was sent.
void stream(std::string path, unsigned period_us, unsigned per_event, unsigned lines,
            unsigned chunk) {
  // Runs on its own thread. `chunk` and `per_event` must be above zero, otherwise `sent` never
  // grows and the loop does not end.
  std::string text;
  std::vector<std::size_t> line_ends;
  for (unsigned i = 0; i < lines; ++i) {
    text += "V: 3.30 V,#" + std::to_string(i) + "\r\n";
    line_ends.push_back(text.size() - 1);  // the CR already ends the line
  }
  std::vector<std::uint64_t> times(lines, 0);
  // The schedule is kept as an absolute time, so the time spent sending does not add up from one
  // period to the next.
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  std::size_t sent = 0, line = 0;
  while (sent < text.size()) {
    for (unsigned k = 0; k < per_event && sent < text.size(); ++k) {
      // The last piece may be shorter than `chunk`.
      const std::size_t n = std::min<std::size_t>(chunk, text.size() - sent);
      GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data() + sent, n, 1);
      const std::uint64_t now = monotonic_ns();  // before the signal can be seen
      GVariantBuilder changed;
      g_variant_builder_init(&changed, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&changed, "{sv}", "Value", value);
      // Sent directly instead of through set(), because that would touch the object map from this
      // thread. The Notifying flag is therefore not looked at, and the stored Value does not
      // change.
      g_dbus_connection_emit_signal(
          bus, nullptr, path.c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged",
          g_variant_new("(sa{sv}as)", "org.bluez.GattCharacteristic1", &changed, nullptr), nullptr);
      sent += n;
      while (line < lines && line_ends[line] <= sent) times[line++] = now;
    }
    next.tv_nsec += static_cast<long>(period_us) * 1000;
    // Brings the nanoseconds back below one second, as clock_nanosleep demands. A long period can
    // take more than one turn: 900 ms plus 1.5 s is 2.4 s, which becomes two seconds and 400 ms.
    while (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
  // Times and flag change under one lock, so whoever sees the stream as done also gets its times.
  std::lock_guard lock(stream_mutex);
  stream_times = std::move(times);
  stream_done = true;
}

// Handles what the tests ask for. The options come as GVariants whose types must match exactly; a
// lookup with another type counts as absent.
void control_call(const std::string& method, GVariant* parameters,
                  GDBusMethodInvocation* invocation) {
  if (method == "AddDevice") {
    const gchar* address = nullptr;
    GVariant* options = nullptr;
    // The address is borrowed from `parameters`, while `options` is a reference of its own and is
    // released below, once the texts taken from it have been copied.
    g_variant_get(parameters, "(&s@a{sv})", &address, &options);
    const std::string path = device_path(address);
    std::map<std::string, GVariant*> props = {{"Address", g_variant_new_string(address)},
                                              {"AddressType", g_variant_new_string("public")},
                                              {"Alias", g_variant_new_string(address)},
                                              {"Adapter", g_variant_new_object_path(kAdapterPath)},
                                              {"Connected", g_variant_new_boolean(FALSE)},
                                              {"ServicesResolved", g_variant_new_boolean(FALSE)}};
    const gchar* name = nullptr;
    if (g_variant_lookup(options, "Name", "&s", &name)) props["Name"] = g_variant_new_string(name);
    gint16 rssi = 0;
    // Without an RSSI the device is one the stack knows but does not hear at present.
    if (g_variant_lookup(options, "RSSI", "n", &rssi)) props["RSSI"] = g_variant_new_int16(rssi);
    const gchar* text = nullptr;
    std::string behaviour, profile = "bridge";
    if (g_variant_lookup(options, "Behaviour", "&s", &text)) behaviour = text;
    if (g_variant_lookup(options, "Profile", "&s", &text)) profile = text;
    g_variant_unref(options);
    add_object(path, {{"org.bluez.Device1", props}});
    // Stored after the device was announced. No call can come in between, because calls are
    // handled one after the other on this thread.
    objects[path].behaviour = behaviour;
    objects[path].profile = profile;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  } else if (method == "SetDevice") {
    const gchar* path = nullptr;
    GVariant* changes = nullptr;
    gboolean emit = TRUE;
    g_variant_get(parameters, "(&o@a{sv}b)", &path, &changes, &emit);
    std::map<std::string, GVariant*> changed;
    GVariantIter it;
    g_variant_iter_init(&it, changes);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // Each turn yields a new reference to the value and a borrowed key. set keeps a reference of
    // its own, so the one in `changed` is released after the signal.
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      set(path, "org.bluez.Device1", key, value, false);
      changed[key] = value;
    }
    // One signal for all changes, so a new name and strength arrive together. Without `emit` the
    // new values can be found only by asking for them.
    if (emit) emit_changed(path, "org.bluez.Device1", changed);
    for (auto& [k, v] : changed) g_variant_unref(v);
    g_variant_unref(changes);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "RemoveDevice") {
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    const std::string device = path;
    // Services go before their device, and each object removed sends its own InterfacesRemoved.
    drop_services(device);
    remove_object(device);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "LoseLink") {
    // Out of range: the device and its (cached) services stay, the connection goes.
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    const std::string device = path;
    set(device, "org.bluez.Device1", "ServicesResolved", g_variant_new_boolean(FALSE));
    set(device, "org.bluez.Device1", "Connected", g_variant_new_boolean(FALSE));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "SetPowered") {
    // Has to be a gboolean: g_variant_get writes an int here, which is wider than a C++ bool.
    gboolean on = FALSE;
    g_variant_get(parameters, "(b)", &on);
    set(kAdapterPath, "org.bluez.Adapter1", "Powered", g_variant_new_boolean(on));
    // An adapter started without PowerState must not gain it through a power change.
    if (power_state)
      set(kAdapterPath, "org.bluez.Adapter1", "PowerState",
          g_variant_new_string(on ? "on" : "off"));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "SetSilent") {
    gboolean on = FALSE;
    g_variant_get(parameters, "(b)", &on);
    // Turning this off lets new calls through, but those already held stay unanswered.
    silent = on;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "Notify") {
    const gchar* path = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&o@ay)", &path, &value);
    auto& props = objects[path].interfaces["org.bluez.GattCharacteristic1"];
    // Only a subscribed client gets notifications: the bytes become the new Value, and the change
    // signal carries them. Before StartNotify they go nowhere.
    if (props.count("Notifying") && g_variant_get_boolean(props["Notifying"])) {
      set(path, "org.bluez.GattCharacteristic1", "Value", value);
    } else {
      g_variant_unref(g_variant_ref_sink(value));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "TakeWrites") {
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ays)"));
    // An unknown path or one without writes gives an empty list. The bytes are copied into the
    // answer, so the entry can be erased afterwards.
    for (const auto& [bytes, type] : writes[path]) {
      g_variant_builder_add(
          &b, "(@ays)",
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1),
          type.c_str());
    }
    writes.erase(path);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ays))", &b));
  } else if (method == "Calls") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& c : calls) g_variant_builder_add(&b, "s", c.c_str());
    // Reading empties the log, so each answer covers the calls since the previous one.
    calls.clear();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &b));
  } else if (method == "Stream") {
    const gchar* path = nullptr;
    guint period = 0, per_event = 0, lines = 0, chunk = 0;
    g_variant_get(parameters, "(&ouuuu)", &path, &period, &per_event, &lines, &chunk);
    {
      // Cleared before the thread starts and before the answer goes out, so a later StreamTimes
      // cannot take the end of an earlier stream for this one. All streams share this flag and the
      // times, so run one at a time.
      std::lock_guard lock(stream_mutex);
      stream_done = false;
    }
    // Detached, so the call is answered while the stream runs; its end is learned by polling
    // StreamTimes. The path is copied because the borrowed text goes away with the call.
    std::thread(stream, std::string(path), period, per_event, lines, chunk).detach();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "StreamTimes") {
    // While a stream runs, the flag is false and the times are those of the stream before it, or
    // empty.
    std::lock_guard lock(stream_mutex);
    GVariant* times = g_variant_new_fixed_array(G_VARIANT_TYPE_UINT64, stream_times.data(),
                                                stream_times.size(), sizeof(std::uint64_t));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b@at)", stream_done, times));
  }
}

void method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                 const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 gpointer) {
  const std::string iface = interface;
  // Comes before the test for silence; otherwise SetSilent could not be undone.
  if (iface == "org.lumerith.FakeBluez") return control_call(method, parameters, invocation);
  if (silent) {
    // Keeping the invocation without answering makes the caller run into its own timeout, where an
    // error would return at once. Property reads do not come this way and are still answered.
    held.push_back(invocation);
    return;
  }
  if (iface == "org.freedesktop.DBus.ObjectManager") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    for (const auto& [p, object] : objects) {
      // The manager itself and the control object are left out, so clients see just the adapter
      // and what lies under it.
      if (p == "/" || p == "/org/lumerith/FakeBluez") continue;
      g_variant_builder_add(&b, "{o@a{sa{sv}}}", p.c_str(), interfaces_of(object));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{oa{sa{sv}}})", &b));
  } else if (iface == "org.bluez.Adapter1") {
    adapter_call(method, parameters, invocation);
  } else if (iface == "org.bluez.Device1") {
    device_call(path, method, invocation);
  } else if (iface == "org.bluez.GattCharacteristic1") {
    characteristic_call(path, method, parameters, invocation);
  }
}

}  // namespace

// Options: --no-adapter; --powered-off; --rfkill-blocked (off, PowerState
// "off-blocked"); --no-power-state (a BlueZ without that experimental
// property); --discovery-error=<name>:<message> (StartDiscovery's answer).
int main(int argc, char** argv) {
  bool adapter = true;
  const char* power = "on";
  constexpr std::string_view kDiscoveryError = "--discovery-error=";
  // Unknown options are ignored, and of several power options the last one counts.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-adapter") adapter = false;
    if (arg == "--powered-off") power = "off";
    if (arg == "--rfkill-blocked") power = "off-blocked";
    if (arg == "--no-power-state") power_state = false;
    if (arg.substr(0, kDiscoveryError.size()) == kDiscoveryError)
      discovery_error = arg.substr(kDiscoveryError.size());
  }
  // "off-blocked" counts as not powered too, so StartDiscovery answers NotReady in both cases.
  const bool powered = std::strcmp(power, "on") == 0;
  GError* error = nullptr;
  // GLib takes this address from DBUS_SYSTEM_BUS_ADDRESS if that is set, which is how the fake can
  // be pointed at a private bus.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address) {
    // The message bus flag makes GDBus register with the bus daemon and get a unique name, without
    // which it could neither own a name nor be called through the bus.
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (!bus) {
    std::fprintf(stderr, "fake_bluez: %s\n", error ? error->message : "no bus");
    return 1;
  }
  node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // These first objects are not announced: the name is not taken yet, and clients find them by
  // asking the object manager.
  add_object("/", {{"org.freedesktop.DBus.ObjectManager", {}}}, false);
  add_object("/org/lumerith/FakeBluez", {{"org.lumerith.FakeBluez", {}}}, false);
  if (adapter) {
    std::map<std::string, GVariant*> properties = {
        {"Address", g_variant_new_string("00:1A:7D:DA:71:13")},
        {"Powered", g_variant_new_boolean(powered)},
        {"Discovering", g_variant_new_boolean(FALSE)}};
    // Left out entirely for a BlueZ that lacks the property, so clients find it missing and not
    // merely empty.
    if (power_state) properties["PowerState"] = g_variant_new_string(power);
    add_object(kAdapterPath, {{"org.bluez.Adapter1", properties}}, false);
  }
  // The name is requested after the objects are registered, so a client that sees it appear finds
  // the adapter in place.
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.bluez", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "fake_bluez: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  // Printed once the name request has been answered, as the sign to whoever started the process.
  // The flush matters because output to a pipe is buffered and would stay there while the loop
  // runs.
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // From here on calls and timers run one at a time on this thread. Nothing quits the loop, so the
  // process has to be ended from outside.
  g_main_loop_run(loop);
  return 0;
}
