#pragma once

#include <string>
#include <string_view>

#include "spine/records.h"

namespace lumerith {

// "<topic>/<link>/reading": one message per reading.
std::string reading_topic(std::string_view topic, std::string_view link);
// "<topic>/status": retained, online while publishing, the will's offline after.
std::string status_topic(std::string_view topic);

// The reading's JSON object, exactly its record's members in order.
std::string reading_payload(const PublishedReading& reading);

// "online 0.9.0 bench-07": the program's version and the machine's name.
std::string online_status(std::string_view version, std::string_view host_name);
inline constexpr std::string_view kOfflineStatus = "offline";

}  // namespace lumerith
