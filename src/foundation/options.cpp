/*
 * Parses command-line options straight into variables the caller owns, and prints the listing of
 * them. The add methods store a pointer per name, so the variables must outlive the parse and hold
 * their defaults before they are registered. parse() splits each argument into name and value and
 * hands them to setValue, which converts the value and writes it through the pointer. The first
 * failure stops the parse with its text in message_; options set before it keep their new values,
 * and rest_ is not updated.
 */
#include "foundation/options.h"

#include <cstdio>

namespace nimbrel {
namespace {

// Only these exact spellings count, so "tRUE" is refused; `out` is left alone on failure.
bool parseBool(const std::string& s, bool& out) {
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes) {
    if (s == y) return out = true, true;
  }
  for (const char* n : no) {
    if (s == n) return out = false, true;
  }
  return false;
}

// Letters run on to 35 whatever the base. The caller refuses digits not below its base, and 99 is
// above every base it uses.
int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// Underscores may only stand between digits (a base prefix counts as a digit).
static bool underscoresWellPlaced(const std::string& s) {
  // `saw` is the kind of the last character: '^' at the start, '0' a digit, '_' an underscore, '!'
  // anything else. "1_000" and "0x_1f" pass; "_1", "1__0" and "1_" do not.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Takes off the sign, then the underscores, then the base prefix, and reads what is left as
// digits. "-0x1_0" becomes "0x10", then "10" in base 16, so `out` is -16. On failure `out` is
// unchanged.
bool parseWholeNumber(const std::string& text, int64_t& out, std::string& why) {
  // Set ahead for all the early returns; it stays set on success too, so `why` means something
  // only when the result is false.
  why = "parse error";
  std::string s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s = s.substr(1);
  }
  if (s.empty()) return false;
  if (s.find('_') != std::string::npos) {
    if (!underscoresWellPlaced(s)) return false;
    std::string digits;
    for (char c : s) {
      if (c != '_') digits.push_back(c);
    }
    s = digits;
  }
  int base = 10;
  // The size test keeps a lone "0" decimal. "017" is octal 15, and "09" fails because 9 is no
  // octal digit.
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, s = s.substr(2);
    else if (p == 'o') base = 8, s = s.substr(2);
    else if (p == 'b') base = 2, s = s.substr(2);
    else base = 8, s = s.substr(1);
    if (s.empty()) return false;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    int d = digitValue(c);
    if (d >= base) return false;
    // Tested before the multiplication, which could wrap. The loop goes on after an overflow so
    // that a bad digit further along is still reported as a parse error.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) overflow = true;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus sign.
  uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  if (overflow || value > limit) {
    why = "value out of range";
    return false;
  }
  // Negating while still unsigned avoids signed overflow for the smallest value.
  out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
  return true;
}

std::string quoteText(const std::string& text) {
  std::string out = "\"";
  // Taken as unsigned, bytes from 0x80 up are not mistaken for control characters and pass through
  // unchanged, so UTF-8 text stays readable.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

void OptionSet::addText(const std::string& name, std::string* value, const std::string& help) {
  // The default shown by usage() is captured now, from the variable's present value. An empty
  // text, like a false switch or a zero number, shows no default.
  options_[name] = {Kind::Text, value, help, value->empty() ? "" : quoteText(*value)};
}

void OptionSet::addSwitch(const std::string& name, bool* value, const std::string& help) {
  options_[name] = {Kind::Switch, value, help, *value ? "true" : ""};
}

void OptionSet::addNumber(const std::string& name, int64_t* value, const std::string& help) {
  options_[name] = {Kind::Number, value, help, *value == 0 ? "" : std::to_string(*value)};
}

// Returns false so that setValue can record the message and fail in one statement.
bool OptionSet::fail(std::string message) {
  message_ = std::move(message);
  return false;
}

// Switches and numbers are converted into a local first, so a value that does not parse leaves the
// caller's variable untouched.
bool OptionSet::setValue(const std::string& name, Option& option, const std::string& value, bool hasValue) {
  switch (option.kind) {
    case Kind::Switch: {
      bool b = true;
      if (hasValue && !parseBool(value, b))
        return fail("invalid boolean value " + quoteText(value) + " for -" + name + ": parse error");
      *static_cast<bool*>(option.target) = b;
      return true;
    }
    case Kind::Number: {
      int64_t n = 0;
      std::string why;
      if (!parseWholeNumber(value, n, why))
        return fail("invalid value " + quoteText(value) + " for flag -" + name + ": " + why);
      *static_cast<int64_t*>(option.target) = n;
      return true;
    }
    case Kind::Text: *static_cast<std::string*>(option.target) = value; return true;
  }
  return true;
}

OptionSet::Outcome OptionSet::parse(const std::vector<std::string>& args) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument or a lone "-" is not an option: it ends the parse and stays in rest_.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      fail("bad flag syntax: " + arg);
      return Outcome::Failed;
    }
    std::string value;
    bool hasValue = false;
    // Only the first "=" separates, so "-a=b=c" gives option "a" the value "b=c".
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      // Checked after the lookup, so a program can define its own "help" or "h".
      if (name == "help" || name == "h") return Outcome::Help;
      fail("flag provided but not defined: -" + name);
      return Outcome::Failed;
    }
    // A switch never takes the next argument: "-v false" turns v on and leaves "false" in rest_.
    // Other kinds take it even when it starts with a dash, so "-n -5" works.
    if (it->second.kind != Kind::Switch && !hasValue) {
      if (i + 1 >= args.size()) {
        fail("flag needs an argument: -" + name);
        return Outcome::Failed;
      }
      value = args[++i];
      hasValue = true;
    }
    if (!setValue(name, it->second, value, hasValue)) return Outcome::Failed;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Outcome::Parsed;
}

std::string OptionSet::usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  for (const auto& [name, option] : options_) {
    std::string line = "  -" + name;
    if (option.kind == Kind::Text) line += " string";
    if (option.kind == Kind::Number) line += " int";
    // A one-letter switch keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string help = option.help;
    // The step of 6 is the length of the inserted text (line end, four spaces, tab). A shorter
    // step of 0 would find the same line end again and never finish.
    for (size_t p = 0; (p = help.find('\n', p)) != std::string::npos; p += 6) help.replace(p, 1, "\n    \t");
    line += help;
    if (!option.defaultText.empty()) line += " (default " + option.defaultText + ")";
    out += line + "\n";
  }
  return out;
}

}  // namespace nimbrel
