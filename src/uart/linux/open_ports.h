#pragma once

// The ports this process holds exclusively, listed under one lock so that an
// ending can give them up from any thread while the worker is blocked in a
// read or a write on one of them.
namespace lumerith {

// Puts the locked terminal `fd` in exclusive mode and lists it; false with
// errno set when the terminal refuses. Once the ports were released the
// process is ending: the port is listed but left shared.
bool hold_exclusively(int fd);

// Unlists `fd` under the lock before it is closed, so that a number the system
// hands out again is never touched, then gives up exclusive mode and closes it.
void close_held_port(int fd);

// Clears exclusive mode and lets go of the lock of every listed port, for the
// process's last moments. Not for a signal handler: it takes the lock.
void release_held_ports();

// True when a descriptor other than `fd`, in this process or any other whose
// descriptors /proc lets us see, has the same device open. A process we may
// not look into (more privileged than we are, even as root) is not seen:
// counting it would leave a port stuck for good.
bool device_open_elsewhere(int fd);

}  // namespace lumerith
