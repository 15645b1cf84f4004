// The rule for a SYSTEM task's program place, on descriptors written as SDDL (Wine keeps no
// descriptors of its own on Unix folders, so the file-system walk is reasoned, not shown).
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "platform/program_place_windows.h"

namespace nimbrel::platform {
namespace {

const wchar_t kTi[] = L"S-1-5-80-956008885-3418522649-1831038044-1850242645-2720818842";

TEST(ProgramPlaceOnWindows, OwnersAndRightsThatLetOthersChangeThePlaceAreRefused) {
  using P = ProgramPlacePart;
  const std::wstring ti = kTi;
  struct Case {
    const char* name;
    std::wstring sddl;
    P part;
    const char* refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"Program Files",
       L"O:" + ti + L"D:P(A;;FA;;;" + ti +
           L")(A;;0x1301bf;;;SY)(A;;0x1301bf;;;BA)(A;;0x1200a9;;;BU)"
           L"(A;OICIIO;GA;;;CO)",
       P::FolderAbove, ""},
      {"C:\\ lets users add folders",
       L"O:SYD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)(A;CI;LC;;;AU)"
       L"(A;OICIIO;SDGXGWGR;;;AU)",
       P::FolderAbove, ""},
      {"installed folder", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", P::ProgramFolder, ""},
      {"installed program", L"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)", P::Program, ""},
      {"owner rights entry", L"O:BAD:(A;;FA;;;S-1-3-4)(A;;0x1200a9;;;WD)", P::Program, ""},
      {"users may add files to the program's folder", L"O:BAD:(A;;FA;;;BA)(A;;0x1200af;;;BU)", P::ProgramFolder,
       "can be changed by S-1-5-32-545"},
      {"Downloads: the user owns it", L"O:S-1-5-21-1-2-3-1001D:(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)",
       P::ProgramFolder, "is owned by S-1-5-21-1-2-3-1001"},
      {"users may write the program", L"O:BAD:(A;;FA;;;BA)(A;;0x120116;;;BU)", P::Program,
       "can be changed by S-1-5-32-545"},
      {"everyone may delete a child of a folder above", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;WD)", P::FolderAbove,
       "can be changed by S-1-1-0"},
      {"authenticated users may rename a folder above", L"O:BAD:(A;;FA;;;BA)(A;;SD;;;AU)", P::FolderAbove,
       "can be changed by S-1-5-11"},
      {"users may change the rights", L"O:BAD:(A;;FA;;;BA)(A;;WD;;;BU)", P::FolderAbove,
       "can be changed by S-1-5-32-545"},
      {"generic all for users", L"O:BAD:(A;;GA;;;BU)", P::FolderAbove, "can be changed by S-1-5-32-545"},
      {"no access list at all", L"O:BA", P::Program, "has no access list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        << GetLastError();
    Status st = judgeProgramPlace(sd, c.part, "X");
    LocalFree(sd);
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().kind(), ErrorKind::Refused);
      EXPECT_NE(st.message().find(c.refusal), std::string::npos) << st.message();
    }
  }
}

}  // namespace
}  // namespace nimbrel::platform
