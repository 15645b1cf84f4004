#pragma once
// Failures are values. An Error carries a lower-case message, a kind for the few callers that
// must tell failures apart, and, when it wraps another failure, that failure as its cause. The
// message already contains the cause's text where the wrapping format asks for it
// ("outer: cause"). A Status is an operation's outcome; dropping one unread is a compile-time
// warning, and a drop that is meant says so with ignore().
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace nimbrel {

enum class ErrorKind {
  Failed,    ///< anything that has no kind of its own
  NotFound,  ///< the file, folder or program does not exist
  Refused,   ///< the server no longer knows this device (401 "not enrolled or revoked")
  TimedOut,  ///< a deadline passed before the work ended
  Stopped,   ///< the agent's stop ended the work before it finished
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Failed) : message_(std::move(message)), kind_(kind) {}
  /// Keeps `cause` reachable; the kind is the cause's unless given.
  Error(std::string message, const Error& cause)
      : message_(std::move(message)), kind_(cause.kind()), cause_(std::make_shared<Error>(cause)) {}
  Error(std::string message, ErrorKind kind, const Error& cause)
      : message_(std::move(message)), kind_(kind), cause_(std::make_shared<Error>(cause)) {}

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

/// "prefix: cause" with the cause (and its kind) kept.
inline Error wrap(const std::string& prefix, const Error& cause) {
  return Error(prefix + ": " + cause.message(), cause);
}

class [[nodiscard]] Status {
 public:
  /// Success.
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: `return Error(...)` reads best

  bool ok() const { return !error_.has_value(); }
  /// The failure; only when !ok().
  const Error& error() const { return *error_; }
  /// The failure's message; empty on success.
  const std::string& message() const {
    static const std::string none;
    return error_ ? error_->message() : none;
  }
  /// True when this is a failure of that kind.
  bool is(ErrorKind kind) const { return error_ && error_->kind() == kind; }
  /// Says out loud that the outcome does not matter here (best-effort steps).
  void ignore() const {}

 private:
  std::optional<Error> error_;
};

inline Status ok() { return Status(); }

/// A value or a failure.
template <class T>
class [[nodiscard]] Result {
 public:
  Result() = default;
  Result(T v) : value(std::move(v)) {}       // NOLINT: implicit by design
  Result(Error e) : status(std::move(e)) {}  // NOLINT
  Result(T v, Status s) : value(std::move(v)), status(std::move(s)) {}

  bool ok() const { return status.ok(); }
  const Error& error() const { return status.error(); }

  T value{};
  Status status;
};

}  // namespace nimbrel
