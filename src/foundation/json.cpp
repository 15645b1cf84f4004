#include "foundation/json.h"

#include <cctype>
#include <cmath>

namespace nimbrel {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error("unexpected end of JSON input");
    return Error("invalid JSON");
  }
  return value;
}

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dumpIndented(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

const Json* findMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

JsonFields::JsonFields(const Json& object) : object_(object) {
  if (!object.is_object() && !object.is_null()) error_ = Error("json: cannot decode " + std::string(object.type_name()) + " into a record");
}

const Json* JsonFields::member(std::string_view key) const {
  const Json* v = findMember(object_, key);
  return (v && !v->is_null()) ? v : nullptr;
}

void JsonFields::fail(std::string_view key, const char* want) {
  if (error_.ok()) error_ = Error("json: field " + std::string(key) + " is not " + want);
}

JsonFields& JsonFields::text(std::string_view key, std::string& out) {
  if (const Json* v = member(key)) {
    if (v->is_string()) {
      out = v->get<std::string>();
    } else {
      fail(key, "a string");
    }
  }
  return *this;
}

JsonFields& JsonFields::integer(std::string_view key, int64_t& out) {
  if (const Json* v = member(key)) {
    if (v->is_number_integer()) {
      if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
        fail(key, "a whole number in range");
      } else {
        out = v->get<int64_t>();
      }
    } else {
      fail(key, "a whole number");
    }
  }
  return *this;
}

JsonFields& JsonFields::boolean(std::string_view key, bool& out) {
  if (const Json* v = member(key)) {
    if (v->is_boolean()) {
      out = v->get<bool>();
    } else {
      fail(key, "true or false");
    }
  }
  return *this;
}

}  // namespace nimbrel
