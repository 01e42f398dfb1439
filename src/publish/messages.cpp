/*
 * Builds the topics and texts that the publisher sends: readings as record JSON, and a plain
 * status text for the topic the broker's will uses as well.
 */
#include "publish/messages.h"

#include "spine/event_json.h"

namespace lumerith {

std::string reading_topic(std::string_view topic, std::string_view link) {
  std::string text;
  // 9 is the slash before the link plus the eight characters of "/reading".
  text.reserve(topic.size() + link.size() + 9);
  text.append(topic).append("/").append(link).append("/reading");
  return text;
}

std::string status_topic(std::string_view topic) { return std::string(topic) + "/status"; }

std::string reading_payload(const PublishedReading& reading) {
  std::string text;
  text.reserve(160 + reading.raw.size());
  append_record_json(text, reading);
  return text;
}

std::string online_status(std::string_view version, std::string_view host_name) {
  std::string text = "online " + std::string(version);
  if (!host_name.empty()) text.append(" ").append(host_name);
  return text;
}

}  // namespace lumerith
