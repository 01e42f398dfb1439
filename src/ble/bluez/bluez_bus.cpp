/*
 * Keeps one connection to the system bus and a thread that runs its own GLib main context, and
 * makes blocking BlueZ calls over them. A call first asks connection() for a live connection,
 * which is reused or made anew, then waits for the reply; failures become a GattError through
 * error_from. Signals subscribed on the callback thread are handled there, while LocalLoop lets
 * another thread wait for signals of its own. The kept connection has no lock, so calls must come
 * from one thread.
 */
#include "ble/bluez/bluez_bus.h"

#include <future>

namespace lumerith::bluez {
namespace {

// Standard D-Bus names for the local failures a call can meet.
const char* local_error_name(const GError* error) {
  // Error codes have a meaning only within their domain, so the domain is checked before the code.
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_CANCELLED:
        return "org.freedesktop.DBus.Error.Timeout";
      case G_IO_ERROR_CLOSED:
        return "org.freedesktop.DBus.Error.Disconnected";
      case G_IO_ERROR_NOT_FOUND:
        return "org.freedesktop.DBus.Error.FileNotFound";
      case G_IO_ERROR_PERMISSION_DENIED:
        return "org.freedesktop.DBus.Error.AccessDenied";
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "org.freedesktop.DBus.Error.NoServer";
      case G_IO_ERROR_INVALID_ARGUMENT:
        return "org.freedesktop.DBus.Error.InvalidArgs";
      default:
        break;
    }
  }
  return "org.freedesktop.DBus.Error.Failed";
}

// Lives on the heap from the hand-over until GLib has finished with it.
struct Task {
  std::function<void()> run;
  std::promise<void> done;
};

}  // namespace

GattError error_from(const GError* error) {
  if (!error) return {CallFailure::NoAnswer, "Unknown error (org.freedesktop.DBus.Error.Failed)"};
  // A remote error means that an answer came, so the call counts as refused. GDBus puts the error
  // name in front of the message; it is stripped from a copy, as the input is const, and put at
  // the end: "GDBus.Error:org.bluez.Error.Failed: Busy" becomes "Busy (org.bluez.Error.Failed)".
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    ErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    GattError result{CallFailure::Refused,
                     std::string(copy->message) + " (" + (name ? name : "") + ")"};
    g_free(name);
    return result;
  }
  if (error->domain == G_DBUS_ERROR) {
    gchar* name = g_dbus_error_encode_gerror(error);
    GattError result{CallFailure::NoAnswer, std::string(error->message) + " (" + name + ")"};
    g_free(name);
    return result;
  }
  // A closed connection is the one case reported as not sent. After other local failures the call
  // may have reached BlueZ, so they count as unanswered.
  const CallFailure kind = error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED
                               ? CallFailure::NotSent
                               : CallFailure::NoAnswer;
  return {kind, std::string(error->message) + " (" + local_error_name(error) + ")"};
}

std::string_view error_name_in(std::string_view text) {
  if (text.empty() || text.back() != ')') return {};
  // The last " (" is taken, so brackets within the message do no harm. In "Busy
  // (org.bluez.Error.Failed)" it is at 4 of 29 characters, and the name is the 22 from position 6.
  // The result points into the text passed in.
  const auto open = text.rfind(" (");
  if (open == std::string_view::npos) return {};
  const std::string_view name = text.substr(open + 2, text.size() - open - 3);
  // A D-Bus error name has at least two dot-separated elements and no spaces.
  if (name.find('.') == std::string_view::npos || name.find(' ') != std::string_view::npos)
    return {};
  return name;
}

ManagedObjects managed_objects_from(GVariant* reply) {
  ManagedObjects objects;
  // A null reply or one of another type gives an empty map, not an error.
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(a{oa{sa{sv}}})"))) return objects;
  GVariantIter* paths = nullptr;
  g_variant_get(reply, "(a{oa{sa{sv}}})", &paths);
  const gchar* path = nullptr;
  GVariantIter* interfaces = nullptr;
  // The path is borrowed from the reply, but each inner iterator is new and has to be freed in
  // every round.
  while (g_variant_iter_next(paths, "{&oa{sa{sv}}}", &path, &interfaces)) {
    ObjectInterfaces& entry = objects[path];
    const gchar* name = nullptr;
    GVariant* properties = nullptr;
    while (g_variant_iter_next(interfaces, "{&s@a{sv}}", &name, &properties)) {
      // The map takes over a reference to the dictionary, so it stays valid after the reply is
      // released.
      entry[name] = Variant(properties);
    }
    g_variant_iter_free(interfaces);
  }
  g_variant_iter_free(paths);
  return objects;
}

std::optional<std::string> first_adapter(const ManagedObjects& objects) {
  // The order is that of text, not of numbers: a path ending in hci10 comes before one ending in
  // hci2.
  for (const auto& [path, interfaces] : objects) {
    if (interfaces.count(kAdapterInterface)) return path;
  }
  return std::nullopt;
}

Variant property(GVariant* dictionary, const char* name, const GVariantType* type) {
  if (!dictionary || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT)) return nullptr;
  // Gives null both for a missing entry and for one of another type, so callers need a single
  // check.
  return Variant(g_variant_lookup_value(dictionary, name, type));
}

std::optional<std::string> string_property(GVariant* dictionary, const char* name) {
  const Variant value = property(dictionary, name, G_VARIANT_TYPE_STRING);
  if (!value) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

// The loop is built from context_, so the members' declaration order matters. The thread starts in
// the body, when both exist.
BluezBus::BluezBus(BusTimeouts timeouts)
    : timeouts_(timeouts), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  thread_ = std::thread([this] {
    // Makes GDBus deliver the signals subscribed on this thread to this context.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

BluezBus::~BluezBus() {
  connection_.reset();
  // Quitting from inside the loop means that it is already running; a quit that came before
  // g_main_loop_run would be lost and the join would never end.
  on_callback_thread([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void BluezBus::on_callback_thread(const std::function<void()>& task) {
  auto* heap = new Task{task, {}};
  // The future is taken before the hand-over, because the task may have run and been deleted by
  // the time the invoke returns.
  auto done = heap->done.get_future();
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        t->run();
        t->done.set_value();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<Task*>(data); });
  // This wait has no timeout, so a task must be short. It may use the caller's locals by
  // reference, as the caller stays here until it has run.
  done.wait();
}

Result<ConnectionPtr, GattError> BluezBus::connection() {
  using Answer = Result<ConnectionPtr, GattError>;
  if (connection_ && !g_dbus_connection_is_closed(connection_.get())) {
    // The caller gets a reference of its own, which stays valid if connection_ is replaced later.
    return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(connection_.get())));
  }
  connection_.reset();
  GError* raw_error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw_error);
  if (!address) {
    ErrorPtr error(raw_error);
    return Failure{error_from(error.get())};
  }
  struct Made {
    ConnectionPtr connection;
    ErrorPtr error;
  };
  // Shared with the callback, which may still come after the wait below has timed out and this
  // function has returned.
  auto promise = std::make_shared<std::promise<Made>>();
  auto made = promise->get_future();
  GCancellable* cancellable = g_cancellable_new();
  // Made on the callback thread so that the connection belongs to its context.
  on_callback_thread([&] {
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable,
        [](GObject*, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Made>>> owner(
              static_cast<std::shared_ptr<std::promise<Made>>*>(data));
          GError* error = nullptr;
          GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
          (*owner)->set_value(Made{ConnectionPtr(connection), ErrorPtr(error)});
        },
        new std::shared_ptr<std::promise<Made>>(promise));
  });
  g_free(address);
  const bool ready = made.wait_for(timeouts_.start_up) == std::future_status::ready;
  if (!ready) {
    // Cancelling makes the pending attempt finish, and its callback then frees its share of the
    // promise.
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    return Answer::failure({CallFailure::NoAnswer,
                            "Timed out connecting to the system bus "
                            "(org.freedesktop.DBus.Error.Timeout)"});
  }
  g_object_unref(cancellable);
  Made result = made.get();
  // connection_ is still empty here, so the next call tries again.
  if (!result.connection) return Failure{error_from(result.error.get())};
  connection_ = std::move(result.connection);
  return ConnectionPtr(G_DBUS_CONNECTION(g_object_ref(connection_.get())));
}

Result<Variant, GattError> BluezBus::call(const std::string& path, const char* interface,
                                          const char* method, GVariant* parameters,
                                          const GVariantType* reply_type, Milliseconds timeout) {
  auto connection = this->connection();
  if (!connection.ok()) {
    // New parameters are floating and a GDBus call would have taken them over. With no call made,
    // they are sunk and released here.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return Failure{connection.error()};
  }
  GError* raw_error = nullptr;
  // Blocks the calling thread. With the no-auto-start flag the bus does not launch BlueZ just to
  // answer.
  GVariant* reply = g_dbus_connection_call_sync(
      connection.value().get(), kService, path.c_str(), interface, method, parameters, reply_type,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), nullptr, &raw_error);
  if (!reply) {
    ErrorPtr error(raw_error);
    return Failure{error_from(error.get())};
  }
  return Variant(reply);
}

void BluezBus::send_without_reply(const std::string& path, const char* interface,
                                  const char* method, GVariant* parameters) {
  // A failure to connect is dropped silently, as the caller gets no result.
  auto connection = this->connection();
  if (!connection.ok()) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  // Without a callback GDBus marks the call as expecting no reply.
  g_dbus_connection_call(connection.value().get(), kService, path.c_str(), interface, method,
                         parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr,
                         nullptr);
}

Result<ManagedObjects, GattError> BluezBus::managed_objects(Milliseconds timeout) {
  auto reply = call("/", kObjectManagerInterface, "GetManagedObjects", nullptr,
                    G_VARIANT_TYPE("(a{oa{sa{sv}}})"), timeout);
  if (!reply.ok()) return Failure{reply.error()};
  return managed_objects_from(reply.value().get());
}

// Signals subscribed on this thread while the object lives arrive in its context. It must be
// destroyed on the same thread, as the context is popped there.
LocalLoop::LocalLoop() : context_(g_main_context_new()) {
  g_main_context_push_thread_default(context_);
}

LocalLoop::~LocalLoop() {
  // Runs what is already queued, without waiting, before the context goes away.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

bool LocalLoop::run_until(const std::function<bool()>& done, Milliseconds timeout) {
  bool expired = false;
  // The timer belongs to the same context, so it wakes the blocking iteration below even if no
  // signal arrives.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context_);
  while (!done() && !expired) g_main_context_iteration(context_, TRUE);
  // Removed before `expired` goes out of scope, since its callback writes there.
  g_source_destroy(timer);
  g_source_unref(timer);
  // Asked once more, so a condition met together with the timeout still counts as met.
  return done();
}

}  // namespace lumerith::bluez
