// Errors as values. The engine reports every failure as one opaque `Error` whose display text is
// the underlying system error's, "{message} (os error {code})", with nothing added to it.
// Nothing here throws; `Result<T>` holds either a value or an `Error`.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace lumora::platform {

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// "{strerror text} (os error {code})", e.g. "No such file or directory (os error 2)".
Error os_error(int code);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace lumora::platform
