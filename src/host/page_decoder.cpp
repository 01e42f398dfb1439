#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "host/page_commands.h"
#include "spine/overloaded.h"
#include "spine/record_fields.h"

namespace lumerith {
namespace {

using nlohmann::json;

// The record an object's members go into (every record the page sends has a
// place here); none for objects and arrays that are only checked as JSON:
// unknown members and array elements. A JSON value kept whole is built as
// its members come.
using Target = std::variant<std::monostate, IpcMessage*, BleDeviceInfo*, UartConfig*, json*>;

// The member names of R by index, the index being the member's bit in Frame::seen.
template <WireRecord R>
constexpr auto kMemberNames =
    std::apply([](const auto&... field) { return std::array{field.name...}; }, fields_of<R>);

template <WireRecord R>
constexpr std::uint64_t kRequiredMembers = [] {
  static_assert(field_count<R> <= 64);
  std::uint64_t mask = 0, bit = 1;
  for_each_field<R>([&](const auto& field) {
    if (field.presence == Presence::Required) mask |= bit;
    bit <<= 1;
  });
  return mask;
}();

template <WireRecord R>
std::optional<std::size_t> member_index(std::string_view name) {
  for (std::size_t i = 0; i < kMemberNames<R>.size(); ++i) {
    if (kMemberNames<R>[i] == name) return i;
  }
  return std::nullopt;
}

// The first required member in wire order that is not among `seen`, or "".
template <WireRecord R>
std::string_view first_missing(std::uint64_t seen) {
  const std::uint64_t missing = kRequiredMembers<R> & ~seen;
  return missing ? kMemberNames<R>[std::countr_zero(missing)] : std::string_view();
}

// One scalar as the SAX interface reported it.
enum class Kind { Null, Bool, NegativeInt, UnsignedInt, Float, String };
struct Value {
  Kind kind;
  bool boolean = false;
  std::int64_t negative = 0;    // for NegativeInt
  std::uint64_t magnitude = 0;  // for UnsignedInt
  double real = 0;              // for Float
  json::string_t* string = nullptr;
};

// One object or array that is open.
struct Frame {
  Target target;
  std::uint64_t seen = 0;                  // the record's members seen so far
  std::unordered_set<std::string> others;  // every other member name seen so far
  std::optional<std::size_t> pending;      // the record member the next value belongs to
  std::string key;                         // the member of a kept object the next value is
};

json json_of(const Value& v) {
  switch (v.kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return v.boolean;
    case Kind::NegativeInt:
      return v.negative;
    case Kind::UnsignedInt:
      return v.magnitude;
    case Kind::Float:
      return v.real;
    case Kind::String:
      return std::move(*v.string);
  }
  return nullptr;
}

// Reads the page command with nlohmann's SAX interface, which reports duplicate
// members and the kind of every number (whole or fractional) as they come.
class MessageReader {
 public:
  explicit MessageReader(bool records) : records_(records) {}

  IpcMessage message;
  std::string error;

  bool null() { return scalar({Kind::Null}); }
  bool boolean(bool v) { return scalar({.kind = Kind::Bool, .boolean = v}); }
  bool number_integer(json::number_integer_t v) {
    if (v >= 0) return number_unsigned(static_cast<json::number_unsigned_t>(v));  // only "-0"
    return scalar({.kind = Kind::NegativeInt, .negative = v});
  }
  bool number_unsigned(json::number_unsigned_t v) {
    return scalar({.kind = Kind::UnsignedInt, .magnitude = v});
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return scalar({.kind = Kind::Float, .real = v});
  }
  bool string(json::string_t& v) { return scalar({.kind = Kind::String, .string = &v}); }
  bool binary(json::binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) {
    if (stack_.size() >= kMaxJsonDepth) return fail("nesting too deep");
    Target target;
    if (stack_.empty()) {
      if (records_) target = &message;
    } else if (json* kept = kept_child(json::object())) {
      target = kept;
    } else if (const auto member = take_pending()) {
      const bool opened = on_record(false, [&]<class R>(R* record) {
        return visit_field<R>(
            *member, [&](const auto& field) { return open(record->*field.member, target); });
      });
      if (!opened) return false;
    }
    stack_.emplace_back().target = target;
    return true;
  }

  bool key(json::string_t& name) {
    Frame& top = stack_.back();
    if (std::holds_alternative<json*>(top.target)) {
      if (!top.others.insert(name).second) return fail("duplicate field `" + name + "`");
      top.key = name;
      return true;
    }
    top.pending =
        on_record(std::optional<std::size_t>(), [&]<class R>(R*) { return member_index<R>(name); });
    if (top.pending) {
      const std::uint64_t bit = std::uint64_t{1} << *top.pending;
      if (top.seen & bit) return fail("duplicate field `" + name + "`");
      top.seen |= bit;
    } else if (!top.others.insert(name).second) {
      return fail("duplicate field `" + name + "`");
    }
    return true;
  }

  bool end_object() {
    const std::uint64_t seen = stack_.back().seen;
    const std::string_view absent =
        on_record(std::string_view(), [&]<class R>(R*) { return first_missing<R>(seen); });
    if (!absent.empty()) return fail("missing field `" + std::string(absent) + "`");
    stack_.pop_back();
    return true;
  }

  bool start_array(std::size_t) {
    if (stack_.size() >= kMaxJsonDepth) return fail("nesting too deep");
    Target target;
    if (stack_.empty()) {
      if (records_) return fail("expected an object");
    } else if (json* kept = kept_child(json::array())) {
      target = kept;
    } else if (take_pending()) {
      return fail("invalid type: array");
    }
    stack_.emplace_back().target = target;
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
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  // `f(record)` for the record that the innermost object fills, else `none`.
  template <class T, class F>
  T on_record(T none, F&& f) {
    return std::visit(Overloaded{[&](std::monostate) { return none; }, [&](json*) { return none; },
                                 [&](auto* record) -> T { return f(record); }},
                      stack_.back().target);
  }

  std::optional<std::size_t> take_pending() { return std::exchange(stack_.back().pending, {}); }

  // Inside a kept value: `value` put in its place in the innermost object or
  // array, and where it is; null elsewhere.
  json* kept_child(json value) {
    json** parent = std::get_if<json*>(&stack_.back().target);
    if (!parent) return nullptr;
    json& into = **parent;
    if (into.is_array()) {
      into.push_back(std::move(value));
      return &into.back();
    }
    json& member = into[stack_.back().key];
    member = std::move(value);
    return &member;
  }

  bool scalar(const Value& v) {
    if (stack_.empty()) return records_ ? fail("expected an object") : true;
    if (std::holds_alternative<json*>(stack_.back().target)) {
      (void)kept_child(json_of(v));
      return true;
    }
    const auto member = take_pending();
    if (!member) return true;
    return on_record(true, [&]<class R>(R* record) {
      return visit_field<R>(*member,
                            [&](const auto& field) { return read(record->*field.member, v); });
    });
  }

  // An object value: only a record member takes one, and is filled afresh.
  template <WireRecord R>
  bool open(std::optional<R>& member, Target& target) {
    target = &member.emplace();
    return true;
  }
  bool open(std::optional<json>& member, Target& target) {
    target = &member.emplace(json::object());
    return true;
  }
  template <class T>
  bool open(T&, Target&) {
    return fail("invalid type: object");
  }

  // A scalar value, by the type of the member it goes to. An empty optional
  // stands for null; any other member refuses it.
  bool read(std::string& out, const Value& v) {
    if (v.kind != Kind::String) return fail("invalid type: expected a string");
    out = std::move(*v.string);
    return true;
  }
  bool read(bool& out, const Value& v) {
    if (v.kind != Kind::Bool) return fail("invalid type: expected a boolean");
    out = v.boolean;
    return true;
  }
  // Whole numbers only, inside the member's range.
  template <std::integral Int>
  bool read(Int& out, const Value& v) {
    if (v.kind == Kind::UnsignedInt) {
      if (std::cmp_greater(v.magnitude, std::numeric_limits<Int>::max())) return out_of_range();
      out = static_cast<Int>(v.magnitude);
      return true;
    }
    if (v.kind == Kind::NegativeInt) {
      if (std::cmp_less(v.negative, std::numeric_limits<Int>::min())) return out_of_range();
      out = static_cast<Int>(v.negative);
      return true;
    }
    return fail("invalid type: expected an integer");
  }
  // Any number: times and counts the page computes may have a fraction.
  bool read(double& out, const Value& v) {
    if (v.kind == Kind::Float) {
      out = v.real;
    } else if (v.kind == Kind::UnsignedInt) {
      out = static_cast<double>(v.magnitude);
    } else if (v.kind == Kind::NegativeInt) {
      out = static_cast<double>(v.negative);
    } else {
      return fail("invalid type: expected a number");
    }
    return true;
  }
  template <class T>
  bool read(std::optional<T>& out, const Value& v) {
    if (v.kind == Kind::Null) return true;
    if constexpr (WireRecord<T> || std::same_as<T, json>) {
      return fail("invalid type: expected an object");
    } else {
      T value{};
      if (!read(value, v)) return false;
      out = std::move(value);
      return true;
    }
  }
  bool out_of_range() { return fail("invalid value: integer out of range"); }

  bool records_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<IpcMessage> decode_ipc_message(std::string_view text) {
  // The lexer takes a NUL byte for the end of input; valid JSON never holds one.
  if (text.find('\0') != std::string_view::npos) return Failure{"NUL byte"};
  MessageReader reader(true);
  const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                  /*strict=*/true);
  if (!ok) {
    return Failure{reader.error.empty() ? "invalid JSON" : reader.error};
  }
  return std::move(reader.message);
}

bool is_acceptable_json(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  MessageReader reader(false);
  return json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
}

}  // namespace lumerith
