#pragma once

#include <cstddef>
#include <variant>

#include "spine/command_queue.h"
#include "spine/commands.h"
#include "spine/overloaded.h"

namespace lumerith {

// The page sends a handful of commands at a time; a worker that falls this far
// behind is busy with a slow link, and more would only wait longer for it.
inline constexpr std::size_t kMaxQueuedCommands = 32;
// Room for two of the longest serial sends the page makes (a full command
// field, a little over 3 MiB of JSON) beside the small commands.
inline constexpr std::size_t kMaxQueuedCommandBytes = std::size_t{8} << 20;

// What a queued command holds: its own size and the text it carries.
inline std::size_t command_bytes(const BleCommand& command) {
  return sizeof(command) +
         std::visit(Overloaded{
                        [](const ble_cmd::Connect& c) {
                          return c.device.name.size() + c.device.address.size();
                        },
                        [](const ble_cmd::SendCommand& c) { return c.payload.size(); },
                        [](const ble_cmd::SetMode& c) { return c.mode.size(); },
                        [](const auto&) { return std::size_t{0}; },
                    },
                    command);
}

inline std::size_t command_bytes(const UartCommand& command) {
  return sizeof(command) +
         std::visit(
             Overloaded{
                 [](const uart_cmd::Connect& c) {
                   return c.config.port_name.size() + c.config.parity.size() +
                          c.config.stop_bits.size() + c.config.flow_control.size();
                 },
                 [](const uart_cmd::Send& c) { return c.payload.size() + c.line_ending.size(); },
                 [](const auto&) { return std::size_t{0}; },
             },
             command);
}

// The bound of each worker's command queue.
template <class Command>
QueueBound<Command> worker_command_bound() {
  return {kMaxQueuedCommands, kMaxQueuedCommandBytes,
          static_cast<std::size_t (*)(const Command&)>(&command_bytes)};
}

}  // namespace lumerith
