// The double-click dialogues through a pseudo-terminal: the installer build started without a
// command, and the uninstall wizard of the shipped build. NIMBREL_SKIP_ELEVATE (set for every
// started agent) skips the rights check and the Enter prompts.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/path_text.h"
#include "support/enrolled_agent.h"
#include "support/terminal.h"
#include "support/wine_suites.h"

namespace nimbrel::e2e {
namespace {

const char* const kInstallerHeader = "\n  Nimbrel by Dravenor\n  Installer, version 1.0.1 (build 77)\n\n";
const char* const kAsk =
    "To connect this computer to your company, type your WORK EMAIL ADDRESS and press Enter.\n"
    "(If your administrator gave you an enrolment code, you can type that instead.)\n> ";
const char* const kConnecting = "Connecting this computer to your company and starting Nimbrel...\n";
const char* const kRetry =
    "\nThat did not work. Check the spelling and try again, or ask your administrator for your install link.\n\n";
const char* const kFinished = "\nFinished. If every line above says PASS, this computer is protected.\n";

/// The question before a server that is not the build's own is used, and the answer that confirms it.
std::string confirmServer(const std::string& server, const std::string& source = "from the NIMBREL_SERVER setting") {
  return "This installer is set to connect this computer to a server that is not the usual Nimbrel server:\n    " +
         server + "\n(" + source +
         ")\nGo on only if your administrator gave you this address. Type YES and press Enter to use it,\n"
         "or just press Enter to stop.\n> ";
}
const char* const kYes = "YES\n";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

/// True when the pieces occur in `text` in this order.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const auto& piece : pieces) {
    size_t found = text.find(piece, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing (in order): \"" << piece << "\"\nin:\n" << text;
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

E2E_ALONE_UNDER_WINE(Installer);
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    NIMBREL_SKIP_UNDER_WINE("the dialogues are driven through a Linux pseudo-terminal with the Linux builds");
    home.agentEnv["ProgramFiles"] = home.dir.file("Program Files");
    home.agentEnv["NIMBREL_SERVER"] = lab.url();
    ASSERT_TRUE(isOk(platform::makeDirs(downloads())));
  }
  std::string downloads() const { return home.dir.file("Downloads"); }
  std::string installed() const { return home.dir.file("Program Files") + "/Nimbrel/nimbrel-agent.exe"; }
  /// The installer build, saved in Downloads under `name`.
  std::string saveInstallerAs(const std::string& name) {
    const std::string path = downloads() + "/" + name;
    EXPECT_TRUE(isOk(platform::writeFile(path, platform::readFile(NIMBREL_INSTALLER_BIN).value, 0755)));
    return path;
  }
  /// The lab is never the build's own server: each installation first confirms it.
  Finished install(const std::string& typed, const std::string& name = "nimbrel-installer") {
    return runInTerminal(home, saveInstallerAs(name), {}, kYes + typed);
  }
  std::string header() const { return std::string(kInstallerHeader) + confirmServer(lab.url()); }
  Json device() {
    Json devices = lab.admin("GET", "/admin/devices");
    return devices.size() == 1 ? devices[0] : Json();
  }

  LabConsole lab;
  testing::AgentSandbox home;
};

TEST_F(Installer, AnEmailAddressOnTheThirdAttemptEnrolsRegistersAndTests) {
  lab.admin("POST", "/admin/codes", {{"company", "Acme Ltd"}, {"code", "pat@acme.example"}});
  Finished r = install("\n\npat@acme.example\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(inOrder(r.out, {header() + repeat(kAsk, 3) + kConnecting, "Enrolled with Acme Ltd",
                              "\nNimbrel agent 1.0.1 (build 77) self-test on ", "PASS  device is enrolled",
                              " problem(s). Copy this whole output", kFinished}));
  EXPECT_EQ(r.out.find(kRetry), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - std::string(kFinished).size()), kFinished);
  // The program now lives in its place, byte for byte, and the device is enrolled from there.
  EXPECT_EQ(platform::readFile(installed()).value, platform::readFile(NIMBREL_INSTALLER_BIN).value);
  EXPECT_EQ(platform::fileInfo(installed())->mode & 0777, 0755u);
  EXPECT_EQ(device().value("company", ""), "Acme Ltd");
  EXPECT_EQ(configFromJson(platform::readFile(home.configPath()).value).value.tenant, "Acme Ltd");
}

TEST_F(Installer, ThreeEmptyAnswersInstallNothing) {
  Finished r = install("\n\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header() + repeat(kAsk, 3) + "\nno code entered; nothing was installed\n");
  EXPECT_TRUE(device().is_null());
}

TEST_F(Installer, EndOfInputEndsTheDialogue) {
  Finished r = install("");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, header() + kAsk + "\nno code entered; nothing was installed\n");
}

TEST_F(Installer, AWrongCodeIsAskedAgainUntilTheInputEnds) {
  Finished r = install("WRONG-CODE\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(inOrder(r.out, {header() + kAsk + kConnecting, "invalid or used enrolment code",
                              std::string(kRetry) + kAsk + "\nno code entered; nothing was installed\n"}));
  EXPECT_TRUE(device().is_null());
}

TEST_F(Installer, ALastLineWithoutLineEndIsTriedOnce) {
  Finished r = install("WRONG-CODE");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      inOrder(r.out, {header() + kAsk + kConnecting, "invalid or used enrolment code",
                      "\nsetup did not finish; copy the lines above and send them to support@dravenor.example\n"}));
  EXPECT_EQ(r.out.find(kRetry), std::string::npos);
}

TEST_F(Installer, TheCodeInTheFileNameEnrolsWithoutAsking) {
  lab.admin("POST", "/admin/codes", {{"company", "Named Co"}, {"code", "ABCD-EFGH-JKMN-PQRS"}});
  Finished r = install("", "Nimbrel-Setup-abcd-efgh-jkmn-pqrs (1).exe");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(inOrder(r.out, {header() + kConnecting, "Enrolled with Named Co", kFinished}));
  EXPECT_EQ(r.out.find(kAsk), std::string::npos);
}

TEST_F(Installer, CodeFileBesideTheProgramGivesCodeAndServer) {
  home.agentEnv["NIMBREL_SERVER"] = "";
  lab.admin("POST", "/admin/codes", {{"company", "File Co"}, {"code", "FILE-CODE"}});
  lab.admin("POST", "/admin/codes", {{"company", "Name Co"}, {"code", "ABCD-EFGH-JKMN-PQRS"}});
  ASSERT_TRUE(isOk(platform::writeFile(downloads() + "/code.txt", "FILE-CODE\r\n" + lab.url() + "\r\n")));
  // The code file comes before a code in the name.
  Finished r = install("", "nimbrel-setup-ABCD-EFGH-JKMN-PQRS.exe");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(inOrder(r.out, {std::string(kInstallerHeader) +
                                  confirmServer(lab.url(), "from code.txt beside the installer") + kConnecting,
                              "Enrolled with File Co", kFinished}));
}

// What a program of the user wrote beside the installer needs the person's word before the
// computer connects anywhere; without it nothing is copied or enrolled.
TEST_F(Installer, AServerFromTheCodeFileIsUsedOnlyWhenConfirmed) {
  home.agentEnv["NIMBREL_SERVER"] = "";
  lab.admin("POST", "/admin/codes", {{"company", "File Co"}, {"code", "FILE-CODE"}});
  ASSERT_TRUE(isOk(platform::writeFile(downloads() + "/code.txt", "FILE-CODE " + lab.url() + "\n")));
  struct Case {
    const char* answer;
    bool used;
  };
  for (const Case& c : {Case{"\n", false}, Case{"no\n", false}, Case{"", false}, Case{" yes \n", true}}) {
    SCOPED_TRACE(c.answer);
    Finished r = runInTerminal(home, saveInstallerAs("nimbrel-installer"), {}, c.answer);
    EXPECT_EQ(r.status, c.used ? 0 : 1) << r.out;
    EXPECT_EQ(
        r.out.rfind(std::string(kInstallerHeader) + confirmServer(lab.url(), "from code.txt beside the installer"), 0),
        0u)
        << r.out;
    if (!c.used) {
      EXPECT_NE(r.out.find("the server address was not confirmed; nothing was installed"), std::string::npos);
      EXPECT_FALSE(platform::fileExists(installed()));
      EXPECT_TRUE(device().is_null());
    } else {
      EXPECT_NE(r.out.find("Enrolled with File Co"), std::string::npos) << r.out;
    }
  }
}

TEST_F(Installer, AServerAddressWithControlCharactersIsRefused) {
  home.agentEnv["NIMBREL_SERVER"] = "";
  ASSERT_TRUE(isOk(platform::writeFile(downloads() + "/code.txt", "FILE-CODE https://a.example/\x1b[2J\n")));
  Finished r = install("");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("contains spaces or control characters; nothing was installed"), std::string::npos) << r.out;
  EXPECT_FALSE(platform::fileExists(installed()));
}

// The installer's file is renamed and replaced while it runs (here by the `stop` of the program
// already installed, the moment before the copy); the copy is still of the program that runs.
TEST_F(Installer, AProgramPutAtTheInstallersPathWhileItRunsIsNotCopied) {
  lab.admin("POST", "/admin/codes", {{"company", "Named Co"}, {"code", "ABCD-EFGH-JKMN-PQRS"}});
  const std::string installer = downloads() + "/Nimbrel-Setup-ABCD-EFGH-JKMN-PQRS.exe";
  ASSERT_TRUE(isOk(platform::makeDirs(platform::dirName(installed()), 0755)));
  ASSERT_TRUE(isOk(platform::writeFile(installed(),
                                       "#!/bin/sh\n"
                                       "[ \"$1\" = stop ] || exit 0\n"
                                       "mv '" +
                                           installer + "' '" + installer +
                                           ".old'\n"
                                           "printf '#!/bin/sh\\necho PLANTED PROGRAM RAN\\n' > '" +
                                           installer +
                                           "'\n"
                                           "chmod 755 '" +
                                           installer + "'\n",
                                       0755)));
  Finished r = install("", platform::baseName(installer));
  EXPECT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(platform::readFile(installer).value.substr(0, 9), "#!/bin/sh") << "the swap did not happen";
  EXPECT_EQ(r.out.find("PLANTED PROGRAM RAN"), std::string::npos) << r.out;
  EXPECT_EQ(platform::readFile(installed()).value, platform::readFile(NIMBREL_INSTALLER_BIN).value);
  EXPECT_NE(r.out.find("Enrolled with Named Co"), std::string::npos) << r.out;
}

TEST_F(Installer, AnEnrolledComputerIsUpdatedWithoutAsking) {
  EnrolledAgent existing(lab);
  // The sandbox's agent environment is the one the enrolment used; the installer shares it.
  home.agentEnv["ProgramData"] = existing.home.dir.path();
  home.agentEnv["NIMBREL_HOSTS"] = existing.home.hostsPath();
  Finished r = install("");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(inOrder(r.out, {std::string(kInstallerHeader) +
                                  "This computer is already connected to Nimbrel. Updating the program and checking "
                                  "it.\n" +
                                  kConnecting + "Already enrolled; keeping the existing device identity.\n",
                              kFinished}));
  EXPECT_EQ(r.out.find(kAsk), std::string::npos);
}

E2E_ALONE_UNDER_WINE(Wizard);
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    NIMBREL_SKIP_UNDER_WINE("the dialogues are driven through a Linux pseudo-terminal with the Linux builds");
  }
  Finished wizard(const testing::AgentSandbox& home, const std::string& typed) {
    return runInTerminal(home, NIMBREL_AGENT_BIN, {}, typed);
  }
  LabConsole lab;
};

const char* const kWizardHeader = "\n  Nimbrel by Dravenor\n  Uninstaller 1.0.1 (build 77)\n\n";
const char* const kProtected =
    "  Found Nimbrel for: Acme Ltd\n\n"
    "  This computer is protected. To remove Nimbrel, enter the uninstall code from the console\n"
    "  (open this device in the console, then click \"Uninstall password\").\n";
const char* const kNotRemoved = "\nno valid uninstall code was entered, so Nimbrel was not removed\n";

TEST_F(Wizard, WithoutAnInstallationItOnlyClearsLeftovers) {
  testing::AgentSandbox home;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"uninstall-wizard"}}) {
    Finished r = runInTerminal(home, NIMBREL_AGENT_BIN, args, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kWizardHeader) +
                         "  Nimbrel is not enrolled on this computer. Clearing any leftover files...\n"
                         "\n  Done. There is no Nimbrel installation on this computer.\n");
  }
}

TEST_F(Wizard, ThreeEmptyCodesRemoveNothing) {
  EnrolledAgent agent(lab);
  Finished r = wizard(agent.home, "\n\n\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kWizardHeader) + kProtected + repeat("\n  Uninstall code:   No code entered.\n", 3) +
                       kNotRemoved);
  EXPECT_TRUE(platform::fileExists(agent.home.configPath()));
}

TEST_F(Wizard, EndOfInputCountsAsEmptyCodes) {
  EnrolledAgent agent(lab);
  Finished r = wizard(agent.home, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kWizardHeader) + kProtected + repeat("\n  Uninstall code:   No code entered.\n", 3) +
                       kNotRemoved);
}

TEST_F(Wizard, RefusedCodesAreAllAnsweredAlike) {
  EnrolledAgent agent(lab);
  Finished r = wizard(agent.home, "WRONG-1\n\nWRONG-2\n");
  EXPECT_EQ(r.status, 1);
  const std::string refused =
      "\n  Uninstall code:   That code was not accepted. Codes work once and for one hour; ask your team for a fresh "
      "one.\n";
  EXPECT_EQ(r.out, std::string(kWizardHeader) + kProtected + refused + "\n  Uninstall code:   No code entered.\n" +
                       refused + kNotRemoved);
  EXPECT_TRUE(platform::fileExists(agent.home.configPath()));
}

TEST_F(Wizard, ADeviceTheConsoleRemovedNeedsNoCode) {
  EnrolledAgent agent(lab);
  lab.admin("POST", "/admin/devices/" + agent.deviceId + "/revoke", Json::object());
  Finished r = wizard(agent.home, "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, std::string(kWizardHeader) + "  Found Nimbrel for: Acme Ltd\n\n" +
                       "  This device was already removed in the Nimbrel console, so no uninstall code is needed.\n"
                       "  Removing Nimbrel now...\n"
                       "\n  Nimbrel has been removed from this computer.\n");
}

// Each program of the build opens its own dialogue when started without a command; this one
// also runs the Windows builds under Wine (with input from a file instead of a terminal).
E2E_ALONE_UNDER_WINE(BuildRoles);
TEST(BuildRoles, TheShippedProgramUninstallsAndTheInstallerBuildInstalls) {
  testing::AgentSandbox home;
  Finished wizard = runWithInput(home, agentCommand(), "");
  EXPECT_EQ(wizard.status, 0) << wizard.err;
  EXPECT_EQ(wizard.out.rfind(kWizardHeader, 0), 0u) << wizard.out;

  // On Linux the installed copy goes to the test's folder; Wine takes ProgramFiles from its prefix.
  home.agentEnv["ProgramFiles"] = home.dir.file("Program Files");
  Finished installer = runWithInput(home, installerCommand(), "");
  EXPECT_EQ(installer.status, 1);
  EXPECT_EQ(installer.out, std::string(kInstallerHeader) + kAsk) << installer.err;
  EXPECT_EQ(installer.err, "\nno code entered; nothing was installed\n");
}

}  // namespace
}  // namespace nimbrel::e2e
