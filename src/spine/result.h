#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumerith {

// An error on its way into a Result or a Status, so that a function says
// `return Failure{"text"};` whatever it returns.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure(E) -> Failure<E>;
Failure(const char*)->Failure<std::string>;

// Errors inside the core are values: a result holds either the value or the
// error (a text unless said otherwise). Never thrown across threads.
template <class T, class E = std::string>
class Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
  requires std::is_constructible_v<E, F> Result(Failure<F> failed)  // NOLINT: implicit by design
      : state_(std::in_place_index<1>, E(std::move(failed.error))) {}
  static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  template <std::size_t I, class V>
  Result(std::in_place_index_t<I> i, V&& v) : state_(i, std::forward<V>(v)) {}
  std::variant<T, E> state_;
};

// A result without a value: success, or an error.
template <class E = std::string>
class Status {
 public:
  Status() = default;
  template <class F>
  requires std::is_constructible_v<E, F> Status(Failure<F> failed)  // NOLINT: implicit by design
      : error_(std::move(failed.error)), failed_(true) {}
  static Status success() { return Status(); }
  static Status failure(E error) {
    Status s;
    s.error_ = std::move(error);
    s.failed_ = true;
    return s;
  }
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace lumerith
