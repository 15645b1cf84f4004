// Security descriptors of the agent's folders and state file, read back from the file system.
// Wine 8.0 keeps no descriptor on its Unix folders: it turns a given one into Unix mode bits
// and makes one up from them when asked. Where a test needs a descriptor kept, it finds out
// first and says so by name when it is not.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <winioctl.h>

#include <cstdio>
#include <vector>

#include "foundation/agent_folders.h"
#include "foundation/paths.h"
#include "platform/files.h"
#include "platform/folder_rights.h"
#include "platform/handle_windows.h"
#include "platform/path_text.h"
#include "platform/security_descriptor_windows.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"
#include "support/test_env.h"

namespace nimbrel::platform {
namespace {

const std::string kStateSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
const std::string kDataSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200a9;;;BU)";
const std::string kRepliesSddl = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
const std::string kAgentJsonSddl = "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

/// Owner and entry list as SDDL. "AI" (entries were computed by automatic inheritance) is left
/// out: it says how the list came to be, not who may do what.
std::string sddlOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD code = GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                     nullptr, &sd);
  if (code != ERROR_SUCCESS) return "error " + std::to_string(code);
  wchar_t* text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1,
                                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
                                                       nullptr);
  std::string out = text ? narrow(text) : "unconvertible";
  LocalFree(text);
  LocalFree(sd);
  if (auto pos = out.find("D:PAI"); pos != std::string::npos) out.erase(pos + 3, 2);
  if (auto pos = out.find("D:AI"); pos != std::string::npos) out.erase(pos + 2, 2);
  return out;
}

/// Makes a folder with the given descriptor, as a user could have before the install.
bool makeFolderWith(const std::string& path, const wchar_t* sddl) {
  auto sd = SecurityDescriptor::fromSddl(sddl);
  if (!sd.ok()) return false;
  SECURITY_ATTRIBUTES sa = sd.value.attributes();
  return CreateDirectoryW(widen(path).c_str(), &sa) != FALSE;
}

/// Empty when this file system keeps the descriptor a folder is made with; else what it read back.
std::string descriptorsNotKept(const testing::TempDir& dir) {
  const std::string probe = dir.file("probe");
  if (!makeFolderWith(probe, L"O:BAD:P(A;;FA;;;SY)")) return "cannot make a folder: " + std::to_string(GetLastError());
  std::string back = sddlOf(probe);
  RemoveDirectoryW(widen(probe).c_str());
  return back == "O:BAD:P(A;;FA;;;SY)" ? "" : "made with O:BAD:P(A;;FA;;;SY), read back " + back;
}

// The entries stand for the rights that icacls names RX and M.
TEST(AgentFoldersOnWindows, UsersEntriesAreReadExecuteAndModify) {
  struct Case {
    const wchar_t* sddl;
    ACCESS_MASK users;
  } cases[] = {
      {kUsersReadFolderSddl, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE},
      {kUsersWriteFolderSddl, FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE},
  };
  for (const auto& c : cases) {
    auto sd = SecurityDescriptor::fromSddl(c.sddl);
    ASSERT_TRUE(isOk(sd.status));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd.value.get(), &present, &dacl, &defaulted));
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, dacl->AceCount - 1, &ace));
    EXPECT_EQ(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, c.users);
  }
}

TEST(AgentFoldersOnWindows, StateDataRepliesAndStateFileHaveTheirDescriptors) {
  testing::AgentSandbox box;
  ASSERT_TRUE(RemoveDirectoryW(widen(box.dataDir()).c_str()));
  const std::string elsewhere = joinPath(box.dir.file("other"), "agent.json");
  const std::string replies = joinPath(box.dataDir(), "replies");
  ASSERT_TRUE(isOk(ensureStateFolder()));
  ASSERT_TRUE(isOk(ensureRepliesFolder()));
  setConfigPath(elsewhere);
  ASSERT_TRUE(isOk(ensureStateFolder()));
  ASSERT_TRUE(isOk(writeFile(elsewhere, "{}")));
  ASSERT_TRUE(isOk(applyPrivateFileRights(elsewhere)));
  std::printf("state folder: %s\ndata folder: %s\nreplies: %s\nagent.json: %s\n", sddlOf(dirName(elsewhere)).c_str(),
              sddlOf(box.dataDir()).c_str(), sddlOf(replies).c_str(), sddlOf(elsewhere).c_str());

  if (auto why = descriptorsNotKept(box.dir); !why.empty()) {
    // What can be shown here: the folder does not pass for protected.
    EXPECT_EQ(ensureAgentFolder(dirName(elsewhere), FolderAccess::Private).value, FolderFinding::RightsNotKept);
    GTEST_SKIP() << "this file system keeps no security descriptors (" << why << ")";
  }
  // One folder by default: the status icon must be able to enter it.
  EXPECT_EQ(sddlOf(box.dataDir()), kDataSddl);
  EXPECT_EQ(sddlOf(replies), kRepliesSddl);
  EXPECT_EQ(sddlOf(dirName(elsewhere)), kStateSddl);
  EXPECT_EQ(sddlOf(elsewhere), kAgentJsonSddl);
}

TEST(AgentFoldersOnWindows, ExistingFolderGetsItsOwnerAndRightsBack) {
  struct Case {
    const char* name;
    const wchar_t* before;
    FolderAccess access;
    FolderFinding finding;
    const std::string& after;
  } cases[] = {
      {"made by a user, users full control", L"O:BUD:(A;OICI;FA;;;BU)", FolderAccess::Private,
       FolderFinding::OwnerReplaced, kStateSddl},
      {"made by a user, inheriting", L"O:BU", FolderAccess::UsersRead, FolderFinding::OwnerReplaced, kDataSddl},
      {"administrators' folder, everyone may write", L"O:BAD:(A;OICI;FA;;;WD)", FolderAccess::UsersRead,
       FolderFinding::Repaired, kDataSddl},
      {"right entries, not protected", L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", FolderAccess::Private,
       FolderFinding::Repaired, kStateSddl},
      {"replies made by a user", L"O:BUD:P(A;OICI;FA;;;BU)", FolderAccess::UsersWrite, FolderFinding::OwnerReplaced,
       kRepliesSddl},
  };
  {
    testing::TempDir probe;
    if (auto why = descriptorsNotKept(probe); !why.empty())
      GTEST_SKIP() << "this file system keeps no security descriptors, so no folder of another owner can be made ("
                   << why << ")";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = dir.file("Nimbrel");
    ASSERT_TRUE(makeFolderWith(path, c.before)) << GetLastError();
    ASSERT_TRUE(isOk(writeFile(joinPath(path, "agent.json"), "planted")));
    std::printf("%s: before %s\n", c.name, sddlOf(path).c_str());
    auto found = ensureAgentFolder(path, c.access);
    ASSERT_TRUE(isOk(found.status));
    EXPECT_EQ(found.value, c.finding);
    EXPECT_EQ(sddlOf(path), c.after);
    std::printf("%s: after %s\n", c.name, sddlOf(path).c_str());
    // A folder of another owner is replaced with an empty one; one of ours keeps what it holds.
    EXPECT_EQ(fileExists(joinPath(path, "agent.json")), c.finding != FolderFinding::OwnerReplaced);
    EXPECT_EQ(listDir(dir.path()).value.size(), c.finding == FolderFinding::OwnerReplaced ? 2u : 1u);
  }
}

// A mount point (junction) as a user of %ProgramData% could put where the agent's folder belongs.
bool makeJunction(const std::string& link, const std::string& target) {
  if (!CreateDirectoryW(widen(link).c_str(), nullptr)) return false;
  const WinHandle h(CreateFileW(widen(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return false;
  std::wstring substitute = L"\\??\\" + widen(target);
  std::wstring print = widen(target);
  std::vector<char> buffer(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
                           (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* words = reinterpret_cast<WORD*>(buffer.data() + sizeof(DWORD) + 2 * sizeof(WORD));
  *reinterpret_cast<DWORD*>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  reinterpret_cast<WORD*>(buffer.data() + sizeof(DWORD))[0] = static_cast<WORD>(buffer.size() - sizeof(DWORD) -
                                                                                2 * sizeof(WORD));
  words[0] = 0;
  words[1] = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
  words[2] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t));
  words[3] = static_cast<WORD>(print.size() * sizeof(wchar_t));
  auto* path = reinterpret_cast<wchar_t*>(words + 4);
  std::copy(substitute.begin(), substitute.end(), path);
  std::copy(print.begin(), print.end(), path + substitute.size() + 1);
  DWORD returned = 0;
  return DeviceIoControl(h.get(), FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, 0,
                         &returned, nullptr) != FALSE;
}

TEST(AgentFoldersOnWindows, JunctionInThePlaceOfTheFolderIsRefused) {
  testing::TempDir dir;
  const std::string target = dir.file("target");
  ASSERT_TRUE(makeFolderWith(target, L"O:BUD:(A;OICI;FA;;;BU)"));
  const std::string targetBefore = sddlOf(target);
  if (!makeJunction(dir.file("Nimbrel"), target))
    GTEST_SKIP() << "this system cannot make a junction: " << win32ErrorText(GetLastError());
  auto found = ensureAgentFolder(dir.file("Nimbrel"), FolderAccess::Private);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.status.message().find("is a link or junction"), std::string::npos) << found.status.message();
  EXPECT_EQ(sddlOf(target), targetBefore);
}

TEST(AgentFoldersOnWindows, AJunctionOrAFileInThePlaceOfTheFolderIsMovedAside) {
  testing::TempDir dir;
  const std::string target = dir.file("target");
  ASSERT_TRUE(makeFolderWith(target, L"O:BUD:(A;OICI;FA;;;BU)"));
  const std::string targetBefore = sddlOf(target);
  ASSERT_TRUE(isOk(writeFile(dir.file("Squatted"), "x")));
  const bool junction = makeJunction(dir.file("Nimbrel"), target);
  for (const char* name : {"Nimbrel", "Squatted"}) {
    if (std::string(name) == "Nimbrel" && !junction) continue;  // this system cannot make a junction
    SCOPED_TRACE(name);
    auto found = ensureAgentFolder(dir.file(name), FolderAccess::Private, InPlaceOfFolder::MoveAside);
    ASSERT_TRUE(found.ok()) << found.status.message();
    // Wine keeps no descriptors on its Unix folders and says so; Windows reports the replacement.
    if (found.value != FolderFinding::RightsNotKept) {
      EXPECT_EQ(found.value, FolderFinding::Replaced);
    }
    const DWORD attributes = GetFileAttributesW(widen(dir.file(name)).c_str());
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    bool aside = false;
    for (const auto& entry : listDir(dir.path()).value)
      aside = aside || entry.rfind(std::string(name) + ".untrusted-", 0) == 0;
    EXPECT_TRUE(aside);
  }
  EXPECT_EQ(sddlOf(target), targetBefore);
  EXPECT_TRUE(listDir(target).value.empty());
}

TEST(AgentFoldersOnWindows, PrivateRightsRefuseAHardLink) {
  testing::TempDir dir;
  const std::string outside = dir.file("outside.txt");
  ASSERT_TRUE(isOk(writeFile(outside, "x")));
  const std::string before = sddlOf(outside);
  if (!CreateHardLinkW(widen(dir.file("agent.json.tmp")).c_str(), widen(outside).c_str(), nullptr))
    GTEST_SKIP() << "this system cannot make a hard link: " << win32ErrorText(GetLastError());
  auto st = applyPrivateFileRights(dir.file("agent.json.tmp"));
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("hard links"), std::string::npos) << st.message();
  EXPECT_EQ(sddlOf(outside), before);
}

}  // namespace
}  // namespace nimbrel::platform
