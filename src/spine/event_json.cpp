#include "spine/event_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "spine/record_fields.h"
#include "spine/text.h"

namespace lumerith {
namespace {

// Printable ASCII that JSON takes as it is.
constexpr bool is_plain(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x80 && c != '"' && c != '\\';
}

// A compact JSON writer; records come out in the order of their record_fields.
// Text gathers in a small buffer of its own and reaches `out` in a few large
// appends: an event is some thirty pieces of a few bytes each, and appending
// each to the string on its own cost more than making the event.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void raw(std::string_view s) { put(s); }

  void string(std::string_view s) {
    put('"');
    std::size_t plain = 0;
    while (plain < s.size() && is_plain(s[plain])) ++plain;
    if (plain == s.size()) {
      // The usual text: printable ASCII only.
      put(s);
    } else if (is_valid_utf8(s.substr(plain))) {
      // What comes before `plain` is ASCII, so the rest decides.
      escaped(s);
    } else {
      // WebKit evaluates nothing from a script with invalid UTF-8.
      escaped(decode_utf8_lossy(s));
    }
    put('"');
  }

  template <class Int>
  void integer(Int v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  void number(double v) {
    if (!std::isfinite(v)) {
      put("null");
      return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest round trip
    (void)ec;
    put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  void boolean(bool v) { put(v ? std::string_view("true") : std::string_view("false")); }

 private:
  static constexpr std::size_t kBufferSize = 512;

  // Inlined, so that a piece of known length becomes a few stores.
  [[gnu::always_inline]] void put(char c) {
    if (used_ == kBufferSize) flush();
    buffer_[used_++] = c;
  }
  [[gnu::always_inline]] void put(std::string_view s) {
    if (s.size() > kBufferSize - used_) {
      put_long(s);
      return;
    }
    std::memcpy(buffer_ + used_, s.data(), s.size());
    used_ += s.size();
  }
  [[gnu::noinline]] void put_long(std::string_view s) {
    flush();
    if (s.size() > kBufferSize) {
      out_.append(s);
    } else {
      std::memcpy(buffer_, s.data(), s.size());
      used_ = s.size();
    }
  }
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  void escaped(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80 || is_plain(s[i])) continue;
      put(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\b':
          put("\\b");
          break;
        case '\t':
          put("\\t");
          break;
        case '\n':
          put("\\n");
          break;
        case '\f':
          put("\\f");
          break;
        case '\r':
          put("\\r");
          break;
        default: {
          const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
          put(std::string_view(u, 6));
        }
      }
    }
    put(s.substr(run));
  }

  std::string& out_;
  char buffer_[kBufferSize];
  std::size_t used_ = 0;
};

// Values by the type of the member that holds them (a bool takes its own
// overload, not the integer one).
void value(Writer& w, const std::string& s) { w.string(s); }
void value(Writer& w, bool b) { w.boolean(b); }
void value(Writer& w, double d) { w.number(d); }
void value(Writer& w, const JsonText& json) { w.raw(json.text); }
template <std::integral Int>
void value(Writer& w, Int i) {
  w.integer(i);
}
template <WireRecord R>
void value(Writer& w, const R& record);
template <class T>
void value(Writer& w, const std::optional<T>& v) {
  if (v) {
    value(w, *v);
  } else {
    w.raw("null");
  }
}
template <class T, std::size_t N>
void value(Writer& w, const std::array<T, N>& items) {
  w.raw("[");
  for (std::size_t i = 0; i < N; ++i) {
    if (i) w.raw(",");
    value(w, items[i]);
  }
  w.raw("]");
}
template <class T>
void value(Writer& w, const std::vector<T>& items) {
  w.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) w.raw(",");
    value(w, items[i]);
  }
  w.raw("]");
}
// Text known when compiling, made once per member and event type, so that
// the writer takes it as one piece instead of four.
template <std::size_t N>
struct FixedText {
  char chars[N]{};
  std::size_t size = 0;
  constexpr void add(std::string_view s) {
    for (char c : s) chars[size++] = c;
  }
  constexpr std::string_view view() const { return {chars, size}; }
};

// `{"name":` before a record's first member, `,"name":` before the others.
template <WireRecord R, std::size_t I>
inline constexpr auto kMemberKey = [] {
  constexpr std::string_view name = std::get<I>(fields_of<R>).name;
  FixedText<name.size() + 4> text;
  text.add(I == 0 ? "{\"" : ",\"");
  text.add(name);
  text.add("\":");
  return text;
}();

template <WireRecord R, std::size_t... I>
void members(Writer& w, const R& record, std::index_sequence<I...>) {
  ((w.raw(kMemberKey<R, I>.view()), value(w, record.*(std::get<I>(fields_of<R>).member))), ...);
}
template <WireRecord R>
void value(Writer& w, const R& record) {
  if constexpr (field_count<R> == 0) w.raw("{");
  members(w, record, std::make_index_sequence<field_count<R>>{});
  w.raw("}");
}

template <class E>
using Carried = std::remove_cvref_t<decltype(E::carries)>;
template <class E>
concept CarriesNothing = std::same_as<Carried<E>, NoPayload>;
template <class E>
concept CarriesOneMember = std::is_member_object_pointer_v<Carried<E>>;
template <class E>
concept CarriesItsFields = std::same_as<Carried<E>, FieldsPayload> && WireRecord<E>;

template <class E>
constexpr bool says_what_it_carries() {
  if constexpr (requires { E::carries; }) {
    return CarriesNothing<E> || CarriesOneMember<E> || CarriesItsFields<E>;
  } else {
    return false;
  }
}

template <class E>
void payload(Writer& w, const E& e) {
  if constexpr (CarriesOneMember<E>) {
    value(w, e.*E::carries);
  } else {
    value(w, e);
  }
}

// `{"event":"name","payload":` for an event with a payload, the whole
// `{"event":"name"}` for one without.
template <class E>
inline constexpr auto kEventOpening = [] {
  constexpr std::string_view name = E::name;
  FixedText<name.size() + 24> text;
  text.add("{\"event\":\"");
  text.add(name);
  text.add(CarriesNothing<E> ? "\"}" : "\",\"payload\":");
  return text;
}();

}  // namespace

void append_event_json(std::string& out, const AppEvent& event) {
  Writer w(out);
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        static_assert(says_what_it_carries<E>(),
                      "an event says what its payload carries: `static constexpr NoPayload "
                      "carries = kNothing;`, a pointer to one member, or `FieldsPayload carries "
                      "= kItsFields` with record_fields beside it");
        w.raw(kEventOpening<E>.view());
        if constexpr (!CarriesNothing<E>) {
          payload(w, e);
          w.raw("}");
        }
      },
      event);
}

void append_record_json(std::string& out, const PublishedReading& reading) {
  Writer w(out);
  value(w, reading);
}

std::string write_event_json(const AppEvent& event) {
  std::string out;
  out.reserve(128);
  append_event_json(out, event);
  return out;
}

std::string_view page_event_call_open() {
  static const std::string open =
      std::string(kPageEventFunction) + " && " + std::string(kPageEventFunction) + "(";
  return open;
}

std::string page_event_loop(std::string_view array_expression) {
  return "for (const e of " + std::string(array_expression) + ") { try { " +
         std::string(page_event_call_open()) + "e); } catch (x) { console.error(x); } }";
}

std::string delivery_script(const AppEvent& event) {
  std::string script(page_event_call_open());
  append_event_json(script, event);
  script.append(");");
  return script;
}

}  // namespace lumerith
