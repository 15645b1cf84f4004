/*
 * Turns a TaskDefinition into the XML that Task Scheduler imports, and keeps that XML in a
 * temporary file for as long as its owner lives. taskDocument joins the pieces as UTF-8, then
 * fixes line endings, then the declared encoding, and converts to UTF-16 last. agentTaskDefinition
 * supplies the agent's own boot task. TaskDefinitionFile owns the file on disk: write creates it,
 * moving hands it over, and the destructor deletes it, so the object must stay alive until the
 * import is done.
 */
#include "foundation/task_definition.h"

#include <cstdint>

#include "foundation/agent_folders.h"
#include "foundation/paths.h"
#include "platform/path_text.h"
#include "platform/temp_name.h"
#include "platform/user_file.h"

namespace nimbrel {
namespace {

constexpr const char* kTaskNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";

// Windows' own task schema types RestartOnFailure's Count as an unsignedByte; a larger count
// makes Task Scheduler refuse the whole definition, and the plain fallback command has none
// of the settings (a laptop on battery would never start the agent). 255 is the most it takes.
constexpr const char* kRestartCount = "255";

// Only the text is escaped; the name goes in as given and must already be a valid XML name.
std::string element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + xmlEsc(text) + "</" + name + ">";
}

std::string triggerXml(const TaskTrigger& t) {
  switch (t.kind) {
    case TaskTrigger::Kind::Boot: {
      std::string x = "<BootTrigger>" + element("Enabled", "true");
      if (!t.delay.empty()) x += element("Delay", t.delay);
      return x + "</BootTrigger>";
    }
    case TaskTrigger::Kind::Logon: return "<LogonTrigger>" + element("Enabled", "true") + "</LogonTrigger>";
    case TaskTrigger::Kind::Time: {
      std::string x = "<TimeTrigger>";
      // No Duration: the repetition goes on without end.
      if (!t.repetitionInterval.empty())
        x += "<Repetition>" + element("Interval", t.repetitionInterval) + element("StopAtDurationEnd", "false") +
             "</Repetition>";
      if (!t.startBoundary.empty()) x += element("StartBoundary", t.startBoundary);
      return x + element("Enabled", "true") + "</TimeTrigger>";
    }
  }
  // Reached only by a value outside the enum, which then adds no trigger.
  return "";
}

std::string principalXml(const TaskPrincipal& p) {
  // This id must equal the Context of the Actions element in taskDocument, which ties the command
  // to this account.
  std::string x = "<Principals><Principal id=\"Author\">";
  if (!p.userId.empty()) x += element("UserId", p.userId);
  if (!p.groupId.empty()) x += element("GroupId", p.groupId);
  if (!p.logonType.empty()) x += element("LogonType", p.logonType);
  if (!p.runLevel.empty()) x += element("RunLevel", p.runLevel);
  return x + "</Principal></Principals>";
}

std::string settingXml(const TaskSetting& s) {
  // Once a setting has children its own value is ignored, as with RestartOnFailure.
  if (s.children.empty()) return element(s.name, s.value);
  std::string x = "<" + s.name + ">";
  for (const auto& [name, value] : s.children) x += element(name, value);
  return x + "</" + s.name + ">";
}

// Unicode code points of UTF-8 text; anything that is not valid UTF-8 becomes U+FFFD.
std::u32string codePoints(const std::string& s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length: 0xE2 >> 4 is 14, so three bytes. Zero marks a
    // stray continuation byte or an impossible lead.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // The length check must come before the loop, which would otherwise read past the end of a
    // cut-off sequence.
    bool valid = len != 0 && i + len <= s.size();
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    for (size_t k = 1; valid && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      valid = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by length, to refuse overlong forms: C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach. Surrogates and values above 0x10FFFF are refused too.
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= smallest[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!valid) {
      out.push_back(0xFFFD);
      // Skips one byte, not the claimed length, so valid text after a broken lead survives: E2 41
      // gives U+FFFD and then "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string utf16LeWithMark(const std::string& utf8) {
  // The byte order mark FF FE announces little-endian units, matching the low byte first in
  // `unit`.
  std::string out = "\xFF\xFE";
  auto unit = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (char32_t cp : codePoints(utf8)) {
    if (cp < 0x10000) {
      unit(cp);
    } else {
      // Beyond 16 bits a character needs a surrogate pair: U+1F600 leaves 0xF600, which splits
      // into D83D and DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text; otherwise the "\n" within a new "\r\n" would be
  // found again without end. `from` must not be empty, for the same reason.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

// Works in a single pass, so the "&" of an entity just written is not escaped again. Apostrophes
// stay as they are, which suits element text and double-quoted attributes only.
std::string xmlEsc(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string taskDocument(const TaskDefinition& d, TaskEncoding encoding) {
  std::string x = "<?xml version=\"1.0\" encoding=\"ENCODING\"?>\n";
  x += "<Task version=\"1.2\" xmlns=\"" + std::string(kTaskNamespace) + "\">\n";
  x += "  <RegistrationInfo>" + element("Description", d.description) + "</RegistrationInfo>\n";
  if (!d.triggers.empty()) {
    if (d.layout.triggersOnOwnLines) {
      x += "  <Triggers>\n";
      for (const auto& t : d.triggers) x += "    " + triggerXml(t) + "\n";
      x += "  </Triggers>\n";
    } else {
      x += "  <Triggers>";
      for (const auto& t : d.triggers) x += triggerXml(t);
      x += "</Triggers>\n";
    }
  }
  x += "  " + principalXml(d.principal) + "\n";
  if (d.layout.settingsOnOwnLines) {
    x += "  <Settings>\n";
    for (const auto& s : d.settings) x += "    " + settingXml(s) + "\n";
    x += "  </Settings>\n";
  } else {
    x += "  <Settings>";
    for (const auto& s : d.settings) x += settingXml(s);
    x += "</Settings>\n";
  }
  // The enclosing quotes belong to the command line, not the XML, and keep a path with blanks in
  // one piece; element text may hold them unescaped.
  const std::string command = d.quoteProgram ? "\"" + xmlEsc(d.program) + "\"" : xmlEsc(d.program);
  x += "  <Actions Context=\"Author\"><Exec><Command>" + command + "</Command>" + element("Arguments", d.arguments) +
       "</Exec></Actions>\n";
  x += "</Task>";

  // Has to happen before the UTF-16 conversion, since replaceAll works on single bytes. Line
  // breaks inside the description or arguments are changed as well.
  if (d.layout.crlf) x = replaceAll(x, "\n", "\r\n");
  // Only the declaration holds the placeholder: the escaped texts cannot spell it with quotes.
  const std::string placeholder = "encoding=\"ENCODING\"";
  const bool utf16 = encoding == TaskEncoding::Utf16;
  // The declaration must agree with the bytes returned, or an XML parser may reject the document.
  x.replace(x.find(placeholder), placeholder.size(), utf16 ? "encoding=\"UTF-16\"" : "encoding=\"UTF-8\"");
  return utf16 ? utf16LeWithMark(x) : x;
}

TaskDefinition agentTaskDefinition(const std::string& programPath) {
  TaskDefinition d;
  d.description = "Nimbrel endpoint agent (Dravenor)";
  d.triggers = {TaskTrigger{TaskTrigger::Kind::Boot, "", "", ""}};
  // The well-known SID of the LocalSystem account, which reads the same in every Windows language.
  d.principal.userId = "S-1-5-18";
  d.principal.runLevel = "HighestAvailable";
  // The agent is meant to run without end: PT0S lifts the execution time limit, IgnoreNew drops a
  // second start while one runs, and a failed run is restarted after one minute (PT1M).
  d.settings = {
      {"MultipleInstancesPolicy", "IgnoreNew", {}},
      {"DisallowStartIfOnBatteries", "false", {}},
      {"StopIfGoingOnBatteries", "false", {}},
      {"StartWhenAvailable", "true", {}},
      {"ExecutionTimeLimit", "PT0S", {}},
      {"RestartOnFailure", "", {{"Interval", "PT1M"}, {"Count", kRestartCount}}},
      {"Enabled", "true", {}},
  };
  d.program = programPath;
  d.arguments = "run";
  d.layout.crlf = true;
  d.layout.settingsOnOwnLines = true;
  return d;
}

std::string taskXML(const std::string& programPath, bool utf16) {
  return taskDocument(agentTaskDefinition(programPath), utf16 ? TaskEncoding::Utf16 : TaskEncoding::Utf8);
}

// path_ is built from the members, because the parameters have been moved from by then; folder_
// and name_ must therefore be declared before it.
TaskDefinitionFile::TaskDefinitionFile(std::string folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)), path_(platform::joinPath(folder_, name_)) {}

TaskDefinitionFile::TaskDefinitionFile(TaskDefinitionFile&& other) noexcept
    : folder_(std::move(other.folder_)), name_(std::move(other.name_)), path_(std::move(other.path_)) {
  // An empty name marks an object that owns no file. A moved-from string need not be empty, so
  // without this both destructors could delete the same file.
  other.name_.clear();
}

TaskDefinitionFile& TaskDefinitionFile::operator=(TaskDefinitionFile&& other) noexcept {
  if (this != &other) {
    // Takes over the file held so far and deletes it at the end of this block, after the new one
    // has been adopted.
    TaskDefinitionFile gone(std::move(*this));
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
    path_ = std::move(other.path_);
    other.name_.clear();
  }
  return *this;
}

TaskDefinitionFile::~TaskDefinitionFile() {
  if (name_.empty()) return;
  auto folder = platform::UserFolder::open(folder_);
  // A file left behind holds only a task definition, in a folder no user can read.
  if (folder.ok()) folder.value.removeEntry(name_).ignore();
}

// Creates and reserves nothing; write does not use this path but has its own name chosen.
std::string TaskDefinitionFile::plannedPath(const std::string& finalName) {
  return platform::joinPath(stateDir(), platform::temporaryNameFor(finalName));
}

Result<TaskDefinitionFile> TaskDefinitionFile::write(const std::string& finalName, const std::string& document) {
  if (auto st = ensureStateFolder(); !st.ok()) return st.error();
  auto folder = platform::UserFolder::open(stateDir());
  if (!folder.ok()) return folder.status.error();
  auto file = folder.value.createTemporary(finalName, 0600);
  if (!file.ok()) return file.status.error();
  // Takes ownership before anything is written, so the early returns below also delete the file.
  // The name must be read before file.value is moved away.
  TaskDefinitionFile written(folder.value.path(), file.value.name());
  {
    // Closed before schtasks reads it: on Windows the file is not shared while it is open.
    platform::UserFile open = std::move(file.value);
    if (auto st = open.overwrite(document); !st.ok()) return st.error();
    if (auto st = open.flush(); !st.ok()) return st.error();
  }
  return Result<TaskDefinitionFile>(std::move(written));
}

}  // namespace nimbrel
