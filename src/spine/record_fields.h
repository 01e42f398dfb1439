#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace lumerith {

// Whether a member must be in what the page sends. A required one may not be
// null either; an optional one that is absent keeps its default, and null
// leaves it empty where its type can be empty.
enum class Presence { Required, Optional };

// One member of a record as it travels in JSON: its name and where it lives.
template <class Record, class Member>
struct Field {
  constexpr Field(std::string_view name, Member Record::*member,
                  Presence presence = Presence::Required)
      : name(name), member(member), presence(presence) {}

  std::string_view name;
  Member Record::*member;
  Presence presence;
};

// A record type T has `constexpr auto record_fields(std::type_identity<T>)`
// beside it, returning a tuple of its Fields in wire order. The page-command
// decoder and the event writer both work from that list alone.
template <class T>
concept WireRecord = requires {
  record_fields(std::type_identity<T>{});
};

template <WireRecord R>
inline constexpr auto fields_of = record_fields(std::type_identity<R>{});

template <WireRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(fields_of<R>)>;

// Calls `visit(field)` for each field of R in wire order.
template <WireRecord R, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... field) { (visit(field), ...); }, fields_of<R>);
}

// Calls `visit(field)` for the field of R at `index` and returns its result;
// false when there is no such field.
template <WireRecord R, class Visit>
constexpr bool visit_field(std::size_t index, Visit&& visit) {
  bool result = false;
  std::size_t i = 0;
  for_each_field<R>([&](const auto& field) {
    if (i++ == index) result = visit(field);
  });
  return result;
}

}  // namespace lumerith
