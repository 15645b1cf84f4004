#pragma once
// JSON helpers. Records are written in field order (ordered_json keeps insertion order);
// reading matches keys without regard to case and ignores unknown keys.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace nimbrel {

using Json = nlohmann::ordered_json;

/// Parses text; the error says why it is not JSON.
Result<Json> parseJson(std::string_view text);
/// Compact text; invalid UTF-8 in strings is replaced, never thrown on.
std::string dumpCompact(const Json& value);
/// Two spaces per level, no line end after the closing brace.
std::string dumpIndented(const Json& value);
/// The value of `key` in an object: the exact key when present, else the first key equal
/// without regard to case; nullptr when absent or when `object` is not an object.
const Json* findMember(const Json& object, std::string_view key);

/// Fills record fields from an object. A missing or null member leaves the field as it is;
/// a member of the wrong type leaves it too and is reported by error() (the other fields
/// are still read).
class JsonFields {
 public:
  explicit JsonFields(const Json& object);
  JsonFields& text(std::string_view key, std::string& out);
  JsonFields& integer(std::string_view key, int64_t& out);
  JsonFields& boolean(std::string_view key, bool& out);
  /// The member itself, for nested records and lists; nullptr when absent or null.
  const Json* member(std::string_view key) const;
  Status error() const { return error_; }

 private:
  void fail(std::string_view key, const char* want);
  const Json& object_;
  Status error_;
};

}  // namespace nimbrel
