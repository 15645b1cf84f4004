#include "foundation/json.h"

#include <cctype>
#include <cmath>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Builds the document from the parser's events. nlohmann's own builder inserts every member
// through the ordered object's operator[], which first searches the members before it, so an
// object of 20000 members (the protection state's checked files) took most of a second.
// Here a member is appended and its key looked up in a hash index of the object's keys. A
// repeated key keeps its first place and takes the last value, as with nlohmann's builder.
class OrderedDocumentBuilder final : public nlohmann::json_sax<Json> {
 public:
  Json document;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    Frame& frame = open_.back();
    auto& members = frame.value->get_ref<Json::object_t&>();
    auto [at, added] = frame.keys.try_emplace(name, members.size());
    if (added) members.emplace_back(std::move(name), Json());
    frame.member = &(members.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Json* value;                                     // the open object or array
    Json* member = nullptr;                          // an object's member named last
    std::unordered_map<std::string, size_t> keys{};  // an object's keys and their places
  };

  // Where the next value goes. The pointers stay valid: a container is only appended to
  // while it is the innermost open one.
  Json* place(Json&& value) {
    if (open_.empty()) {
      document = std::move(value);
      return &document;
    }
    Frame& frame = open_.back();
    if (frame.value->is_array()) {
      auto& items = frame.value->get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    *frame.member = std::move(value);
    return frame.member;
  }
  bool put(Json&& value) {
    place(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    open_.push_back(Frame{place(std::move(container))});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<Frame> open_;
};

}  // namespace

Result<Json> parseJson(std::string_view text) {
  OrderedDocumentBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error("unexpected end of JSON input");
    return Error("invalid JSON");
  }
  return std::move(builder.document);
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
  if (!object.is_object() && !object.is_null())
    error_ = Error("json: cannot decode " + std::string(object.type_name()) + " into a record");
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
