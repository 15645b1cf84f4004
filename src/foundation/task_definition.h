#pragma once
// Task Scheduler task definitions (task schema 1.2): the XML documents handed to
// `schtasks /Create /XML`. Every task of the agent is described with TaskDefinition and
// written by taskDocument, so that all of them share one escaping and one encoding.
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace nimbrel {

/// For XML element content, in one pass: & < > and the double quote become entities; an
/// entity already in the text is escaped like any other text. Nothing else changes.
std::string xmlEsc(const std::string& text);

struct TaskTrigger {
  enum class Kind { Boot, Logon, Time };
  Kind kind = Kind::Boot;
  std::string delay;               ///< Boot: "PT3M"; empty: none
  std::string repetitionInterval;  ///< Time: repeats without end at this interval; empty: none
  std::string startBoundary;       ///< Time: local time, "2026-01-01T00:00:00"
};

/// The one principal, id "Author". Empty members are left out of the document.
struct TaskPrincipal {
  std::string userId;
  std::string groupId;
  std::string logonType;
  std::string runLevel;
};

/// One child of Settings: a value, or child elements (RestartOnFailure).
struct TaskSetting {
  std::string name;
  std::string value;
  std::vector<std::pair<std::string, std::string>> children;
};

/// Where lines break. Each child of the root starts a line indented by two blanks.
struct TaskLayout {
  bool crlf = false;                ///< CR LF line ends instead of LF
  bool triggersOnOwnLines = false;  ///< each trigger on a line of its own, indented by four
  bool settingsOnOwnLines = false;  ///< each child of Settings on a line of its own, indented by four
};

enum class TaskEncoding { Utf8, Utf16 };

struct TaskDefinition {
  std::string description;
  std::vector<TaskTrigger> triggers;  ///< none: no Triggers element
  TaskPrincipal principal;
  std::vector<TaskSetting> settings;  ///< in document order
  std::string program;                ///< full path of the program to start
  bool quoteProgram = false;          ///< the command is "program" in double quotes
  std::string arguments;
  TaskLayout layout;
};

/// The document: the declaration, the root's start tag, the root's children, the closing
/// tag with no line end after it. UTF-8 without a byte-order mark, or the bytes FF FE and
/// UTF-16 LE (characters beyond the basic plane as surrogate pairs; invalid UTF-8 as U+FFFD).
/// Every text inserted is escaped with xmlEsc, so the document is well-formed whatever the
/// description holds.
std::string taskDocument(const TaskDefinition& definition, TaskEncoding encoding);

/// The agent task: `programPath run` as SYSTEM at every start of the computer, with no time
/// limit, on batteries too, restarted every minute when it fails.
TaskDefinition agentTaskDefinition(const std::string& programPath);
/// taskDocument(agentTaskDefinition(programPath)) in UTF-16 or UTF-8.
std::string taskXML(const std::string& programPath, bool utf16);

/// A task definition written for `schtasks` and deleted again when this goes.
class TaskDefinitionFile {
 public:
  /// Writes `document` to a new file in the state folder (SYSTEM and administrators only)
  /// under an unpredictable name made from `finalName`, created exclusively: no other account
  /// can plant or change what schtasks reads, and two writers at once never share a file.
  static Result<TaskDefinitionFile> write(const std::string& finalName, const std::string& document);
  /// The path a file for `finalName` would have, for a planned command line in dry-run mode.
  static std::string plannedPath(const std::string& finalName);

  TaskDefinitionFile() = default;  ///< no file; only for Result<TaskDefinitionFile>
  TaskDefinitionFile(TaskDefinitionFile&& other) noexcept;
  TaskDefinitionFile& operator=(TaskDefinitionFile&& other) noexcept;
  TaskDefinitionFile(const TaskDefinitionFile&) = delete;
  TaskDefinitionFile& operator=(const TaskDefinitionFile&) = delete;
  /// Deletes the file.
  ~TaskDefinitionFile();

  const std::string& path() const { return path_; }

 private:
  TaskDefinitionFile(std::string folder, std::string name);
  std::string folder_;
  std::string name_;
  std::string path_;
};

}  // namespace nimbrel
