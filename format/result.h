// result.h: the host side's one way to return a value or the reason there
// is none. A Result<T> holds a T, or a Failure: one line in words saying
// what was found and what the user can do. Functions return Fail("...")
// for the second; callers test the result and take value() or reason().
//
// Where a caller's interface also sorts failures by number (dibload's
// dib_code), a CodedResult<T> holds a CodedFailure: the words and that
// number, made with Fail(code, "...") and read with code().
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace dib::format {

struct Failure {
  std::string reason;
};

struct CodedFailure {
  int code = 0;
  std::string reason;
};

inline Failure Fail(std::string reason) {
  return Failure{std::move(reason)};
}

inline CodedFailure Fail(int code, std::string reason) {
  return CodedFailure{code, std::move(reason)};
}

template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  // Implicit both ways, so a function returns a value or Fail(...).
  Result(T value) : value_(std::move(value)) {}
  Result(E failure) : failure_(std::move(failure)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  const T& value() const& { return *value_; }
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  const T& operator*() const { return *value_; }

  // Only when !ok().
  const std::string& reason() const { return failure_.reason; }
  // Only when !ok(), and only for a CodedResult.
  int code() const { return failure_.code; }

 private:
  std::optional<T> value_;
  E failure_;
};

template <class T>
using CodedResult = Result<T, CodedFailure>;

// What a step that gives nothing back returns: Result<Done>.
struct Done {};

}  // namespace dib::format
