// result.h: the host side's one way to return a value or the reason there
// is none. A Result<T> holds a T, or a Failure: one line in words saying
// what was found and what the user can do. Functions return Fail("...")
// for the second; callers test the result and take value() or reason().
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace dib::format {

struct Failure {
  std::string reason;
};

inline Failure Fail(std::string reason) {
  return Failure{std::move(reason)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit both ways, so a function returns a value or Fail("...").
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : reason_(std::move(failure.reason)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  const T& operator*() const { return *value_; }

  // Only when !ok().
  const std::string& reason() const { return reason_; }

 private:
  std::optional<T> value_;
  std::string reason_;
};

// What a step that gives nothing back returns: Result<Done>.
struct Done {};

}  // namespace dib::format
