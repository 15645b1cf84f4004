#pragma once
// Failures are values: an Error carries a lower-case message and, when it wraps another
// failure, that failure as its cause. The message already contains the cause's text where
// the wrapping format asks for it ("outer: cause"); the cause stays reachable for callers
// that must tell failures apart.
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace nimbrel {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), cause_(std::make_shared<Error>(cause)) {}

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// An operation's outcome: empty on success.
using Status = std::optional<Error>;

inline Status ok() { return std::nullopt; }

// "prefix: cause" with the cause kept.
inline Error wrap(const std::string& prefix, const Error& cause) {
  return Error(prefix + ": " + cause.message(), cause);
}

// A value or an error.
template <class T>
struct Result {
  T value{};
  Status error;
  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: implicit by design
  Result(Error e) : error(std::move(e)) {}  // NOLINT
  Result(T v, Status e) : value(std::move(v)), error(std::move(e)) {}
  bool ok() const { return !error.has_value(); }
};

}  // namespace nimbrel
