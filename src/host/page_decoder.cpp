#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

#include "host/page_commands.h"

namespace lumerith {
namespace {

using nlohmann::json;

// Where a value is going: a member of one of the three records, or nowhere.
enum class Field {
  None,  // unknown member or array element: skipped, still checked as JSON
  Action, FilterTarvoni, Device, Payload, Mode, UartConfigObject, LineEnding, IsHex, Dtr, Rts,
  ParseTelemetry,
  DevName, DevAddress, DevRawAddress, DevRssi, DevIsSim,
  CfgPortName, CfgBaudRate, CfgDataBits, CfgParity, CfgStopBits, CfgFlowControl, CfgDtr, CfgRts,
  CfgParseTelemetry,
};

enum class Frame { Message, Device, Config, SkippedObject, SkippedArray };

struct FrameState {
  Frame kind;
  std::unordered_set<std::string> keys;  // members seen so far (objects only)
  Field pending = Field::None;           // the field the next value belongs to
};

// Reads the page command with nlohmann's SAX interface, which reports duplicate
// members and the kind of every number (whole or fractional) as they come.
class MessageReader {
 public:
  explicit MessageReader(bool records) : records_(records) {}

  IpcMessage message;
  std::string error;

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool v) {
    bool_value_ = v;
    return scalar(Kind::Bool);
  }
  bool number_integer(json::number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(v));  // only "-0"
    int_value_ = v;
    return scalar(Kind::NegativeInt);
  }
  bool number_unsigned(json::number_unsigned_t v) {
    uint_value_ = v;
    int_value_ = 0;
    return scalar(Kind::UnsignedInt);
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(Kind::Float); }
  bool string(json::string_t& v) {
    string_value_ = &v;
    return scalar(Kind::String);
  }
  bool binary(json::binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) {
    if (stack_.size() >= kMaxJsonDepth) return fail("nesting too deep");
    Frame kind = Frame::SkippedObject;
    if (records_) {
      if (stack_.empty()) {
        kind = Frame::Message;
      } else {
        const Field f = take_pending();
        if (f == Field::Device) {
          message.device.emplace();
          kind = Frame::Device;
        } else if (f == Field::UartConfigObject) {
          message.uart_config.emplace();
          kind = Frame::Config;
        } else if (f != Field::None) {
          return fail("invalid type: object");
        }
      }
    } else if (!stack_.empty()) {
      take_pending();
    }
    stack_.push_back(FrameState{kind, {}, Field::None});
    return true;
  }

  bool key(json::string_t& name) {
    FrameState& top = stack_.back();
    if (!top.keys.insert(name).second) return fail("duplicate field `" + name + "`");
    top.pending = records_ ? field_of(top.kind, name) : Field::None;
    return true;
  }

  bool end_object() {
    const Frame kind = stack_.back().kind;
    const auto& keys = stack_.back().keys;
    const auto missing = [&](std::initializer_list<const char*> names) -> const char* {
      for (const char* n : names) {
        if (!keys.count(n)) return n;
      }
      return nullptr;
    };
    const char* absent = nullptr;
    if (kind == Frame::Message) {
      absent = missing({"action"});
    } else if (kind == Frame::Device) {
      absent = missing({"name", "address", "raw_address", "is_sim"});
    } else if (kind == Frame::Config) {
      absent = missing({"port_name", "baud_rate", "data_bits", "parity", "stop_bits",
                        "flow_control", "dtr", "rts"});
    }
    if (absent) return fail(std::string("missing field `") + absent + "`");
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxJsonDepth) return fail("nesting too deep");
    if (records_ && stack_.empty()) return fail("expected an object");
    if (!stack_.empty() && take_pending() != Field::None) return fail("invalid type: array");
    stack_.push_back(FrameState{Frame::SkippedArray, {}, Field::None});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

 private:
  enum class Kind { Null, Bool, NegativeInt, UnsignedInt, Float, String };

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  Field take_pending() {
    if (stack_.empty() || stack_.back().kind == Frame::SkippedArray) return Field::None;
    const Field f = stack_.back().pending;
    stack_.back().pending = Field::None;
    return f;
  }

  static Field field_of(Frame kind, const std::string& name) {
    struct Entry {
      const char* name;
      Field field;
    };
    static constexpr Entry kMessage[] = {
        {"action", Field::Action},         {"filter_tarvoni", Field::FilterTarvoni},
        {"device", Field::Device},         {"payload", Field::Payload},
        {"mode", Field::Mode},             {"uart_config", Field::UartConfigObject},
        {"line_ending", Field::LineEnding}, {"is_hex", Field::IsHex},
        {"dtr", Field::Dtr},               {"rts", Field::Rts},
        {"parse_telemetry", Field::ParseTelemetry}};
    static constexpr Entry kDevice[] = {{"name", Field::DevName},
                                        {"address", Field::DevAddress},
                                        {"raw_address", Field::DevRawAddress},
                                        {"rssi", Field::DevRssi},
                                        {"is_sim", Field::DevIsSim}};
    static constexpr Entry kConfig[] = {
        {"port_name", Field::CfgPortName},     {"baud_rate", Field::CfgBaudRate},
        {"data_bits", Field::CfgDataBits},     {"parity", Field::CfgParity},
        {"stop_bits", Field::CfgStopBits},     {"flow_control", Field::CfgFlowControl},
        {"dtr", Field::CfgDtr},                {"rts", Field::CfgRts},
        {"parse_telemetry", Field::CfgParseTelemetry}};
    const auto find = [&](const auto& table) {
      for (const Entry& e : table) {
        if (name == e.name) return e.field;
      }
      return Field::None;
    };
    switch (kind) {
      case Frame::Message: return find(kMessage);
      case Frame::Device: return find(kDevice);
      case Frame::Config: return find(kConfig);
      default: return Field::None;
    }
  }

  // Optional members: null means "not given".
  bool opt_bool(std::optional<bool>& out, Kind kind) {
    if (kind == Kind::Null) return true;
    if (kind != Kind::Bool) return fail("invalid type: expected a boolean");
    out = bool_value_;
    return true;
  }
  bool opt_string(std::optional<std::string>& out, Kind kind) {
    if (kind == Kind::Null) return true;
    if (kind != Kind::String) return fail("invalid type: expected a string");
    out = std::move(*string_value_);
    return true;
  }
  // Required members: null is a wrong type.
  bool req_bool(bool& out, Kind kind) {
    if (kind != Kind::Bool) return fail("invalid type: expected a boolean");
    out = bool_value_;
    return true;
  }
  bool req_string(std::string& out, Kind kind) {
    if (kind != Kind::String) return fail("invalid type: expected a string");
    out = std::move(*string_value_);
    return true;
  }
  // Whole numbers only, inside [min, max].
  bool whole(std::int64_t min, std::uint64_t max, Kind kind, std::uint64_t& magnitude,
             bool& negative) {
    if (kind == Kind::UnsignedInt) {
      if (uint_value_ > max) return fail("invalid value: integer out of range");
      magnitude = uint_value_;
      negative = false;
      return true;
    }
    if (kind == Kind::NegativeInt) {
      if (int_value_ < min) return fail("invalid value: integer out of range");
      magnitude = static_cast<std::uint64_t>(-(int_value_ + 1)) + 1;
      negative = true;
      return true;
    }
    return fail("invalid type: expected an integer");
  }
  template <class Int>
  bool req_int(Int& out, Kind kind) {
    std::uint64_t m;
    bool neg;
    if (!whole(std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), kind, m, neg)) {
      return false;
    }
    out = neg ? static_cast<Int>(int_value_) : static_cast<Int>(m);
    return true;
  }

  bool scalar(Kind kind) {
    if (stack_.empty()) return records_ ? fail("expected an object") : true;
    const Field f = take_pending();
    if (!records_) return true;
    IpcMessage& m = message;
    switch (f) {
      case Field::None: return true;
      case Field::Action: return req_string(m.action, kind);
      case Field::FilterTarvoni: return opt_bool(m.filter_tarvoni, kind);
      case Field::Payload: return opt_string(m.payload, kind);
      case Field::Mode: return opt_string(m.mode, kind);
      case Field::LineEnding: return opt_string(m.line_ending, kind);
      case Field::IsHex: return opt_bool(m.is_hex, kind);
      case Field::Dtr: return opt_bool(m.dtr, kind);
      case Field::Rts: return opt_bool(m.rts, kind);
      case Field::ParseTelemetry: return opt_bool(m.parse_telemetry, kind);
      case Field::Device:
      case Field::UartConfigObject:
        return kind == Kind::Null ? true : fail("invalid type: expected an object");
      case Field::DevName: return req_string(m.device->name, kind);
      case Field::DevAddress: return req_string(m.device->address, kind);
      case Field::DevRawAddress: return req_int(m.device->raw_address, kind);
      case Field::DevRssi: {
        if (kind == Kind::Null) return true;
        std::int16_t rssi;
        if (!req_int(rssi, kind)) return false;
        m.device->rssi = rssi;
        return true;
      }
      case Field::DevIsSim: return req_bool(m.device->is_sim, kind);
      case Field::CfgPortName: return req_string(m.uart_config->port_name, kind);
      case Field::CfgBaudRate: return req_int(m.uart_config->baud_rate, kind);
      case Field::CfgDataBits: return req_int(m.uart_config->data_bits, kind);
      case Field::CfgParity: return req_string(m.uart_config->parity, kind);
      case Field::CfgStopBits: return req_string(m.uart_config->stop_bits, kind);
      case Field::CfgFlowControl: return req_string(m.uart_config->flow_control, kind);
      case Field::CfgDtr: return req_bool(m.uart_config->dtr, kind);
      case Field::CfgRts: return req_bool(m.uart_config->rts, kind);
      case Field::CfgParseTelemetry: return req_bool(m.uart_config->parse_telemetry, kind);
    }
    return true;
  }

  bool records_;
  std::vector<FrameState> stack_;
  bool bool_value_ = false;
  std::int64_t int_value_ = 0;
  std::uint64_t uint_value_ = 0;
  json::string_t* string_value_ = nullptr;
};

}  // namespace

Result<IpcMessage> decode_ipc_message(std::string_view text) {
  // The lexer takes a NUL byte for the end of input; valid JSON never holds one.
  if (text.find('\0') != std::string_view::npos) return Result<IpcMessage>::failure("NUL byte");
  MessageReader reader(true);
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) {
    return Result<IpcMessage>::failure(reader.error.empty() ? "invalid JSON" : reader.error);
  }
  return std::move(reader.message);
}

bool is_acceptable_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  MessageReader reader(false);
  return json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
}

}  // namespace lumerith
