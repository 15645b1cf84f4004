#pragma once
// Command-line options with one or two dashes, "=value" or the next argument as value,
// switches alone or with "=true"/"=false"; parsing stops at the first non-option.
// The messages and the usage listing follow the conventions people know from Go tools.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nimbrel {

class OptionSet {
 public:
  explicit OptionSet(std::string name) : name_(std::move(name)) {}

  void addText(const std::string& name, std::string* value, const std::string& help);
  void addSwitch(const std::string& name, bool* value, const std::string& help);
  void addNumber(const std::string& name, int64_t* value, const std::string& help);

  enum class Outcome { Parsed, Help, Failed };
  /// Parses `args` (without the command word). On Failed, message() holds the error line.
  Outcome parse(const std::vector<std::string>& args);
  const std::string& message() const { return message_; }
  /// Arguments after the options.
  const std::vector<std::string>& rest() const { return rest_; }

  /// "Usage of NAME:\n" and one entry per option, in name order, with defaults and help texts.
  std::string usage() const;

 private:
  enum class Kind { Text, Switch, Number };
  struct Option {
    Kind kind;
    void* target;
    std::string help;
    std::string defaultText;
  };
  bool fail(std::string message);
  bool setValue(const std::string& name, Option& option, const std::string& value, bool hasValue);

  std::string name_;
  std::map<std::string, Option> options_;
  std::string message_;
  std::vector<std::string> rest_;
};

/// A whole number the way Go's strconv.ParseInt(s, 0, 64) reads it (0x, 0o, 0b and a leading
/// 0 for octal; underscores only after a base prefix). False with "parse error" or
/// "value out of range" in `why`.
bool parseWholeNumber(const std::string& text, int64_t& out, std::string& why);
/// Go's %q form of a text.
std::string quoteText(const std::string& text);

}  // namespace nimbrel
