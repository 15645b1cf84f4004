#include <gtest/gtest.h>

namespace nimbrel::platform {
namespace {

// Windows sends CTRL_LOGOFF_EVENT, CTRL_CLOSE_EVENT and CTRL_SHUTDOWN_EVENT only on a real
// log-off, window close or shutdown; a test cannot raise them (GenerateConsoleCtrlEvent sends
// only Ctrl+C and Ctrl+Break), and Wine has no session 0 for a SYSTEM agent.
TEST(StopSignalsWindows, ALogOffInSessionZeroIsNotAStop) {
  GTEST_SKIP() << "a user's log-off event cannot be sent to a session-0 process from a test";
}

TEST(StopSignalsWindows, CloseAndShutdownWaitForTheWorkToEnd) {
  GTEST_SKIP() << "console close and shutdown events cannot be raised from a test";
}

}  // namespace
}  // namespace nimbrel::platform
