/*
 * Runs a program to its end, either on a pseudo-terminal with keys typed into it or with its three
 * streams on files in the sandbox. Both ways use the environment from environmentFor, kill the
 * program after the limit and report -1 when a signal ended it. On the terminal, standard output
 * and standard error arrive mixed in `out`, and `err` stays empty.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <spawn.h>
#include <cerrno>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace nimbrel::e2e {

Finished runInTerminal(const testing::AgentSandbox& home, const std::string& program,
                       const std::vector<std::string>& args, const std::string& typed, std::chrono::seconds limit) {
  std::vector<std::string> env = environmentFor(home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  termios mode{};
  cfmakeraw(&mode);
  // Lines as a console delivers them, Ctrl+D as the end of input, and nothing added to the
  // output, so that the test compares exactly what the program wrote.
  mode.c_iflag = ICRNL;
  // ECHO is left out, so the typed keys do not show up among the collected output.
  mode.c_lflag = ICANON | ISIG;
  mode.c_oflag = 0;
  mode.c_cc[VEOF] = 4;
  mode.c_cc[VINTR] = 3;
  int master = -1;
  // The argument and environment arrays are built before the fork, so the child only has to call
  // execve; if that fails, the status is 127.
  pid_t pid = ::forkpty(&master, nullptr, &mode, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    ::execve(argvStore[0].c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Everything is typed ahead, then Ctrl+D twice: the first ends a last line without a line
  // end, the second (or the only one needed) is the end of input.
  std::string keys = typed + "\x04\x04";
  size_t sent = 0;
  Finished f;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    // POLLOUT is asked for only while keys remain; a writable terminal would otherwise make each
    // poll return at once and the loop spin.
    pollfd p{master, static_cast<short>(POLLIN | (sent < keys.size() ? POLLOUT : 0)), 0};
    // The 50 ms timeout brings a silent program back to the deadline check.
    if (::poll(&p, 1, 50) <= 0) continue;
    if (p.revents & POLLIN) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) {
        f.out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: every holder of the terminal has closed it
    }
    if (p.revents & POLLOUT) {
      // One key at a time, so that the terminal sees each Ctrl+D where it was typed.
      ssize_t n = ::write(master, keys.data() + sent, 1);
      if (n > 0) sent += static_cast<size_t>(n);
      continue;
    }
    // Looked at after POLLIN, so output still buffered when the program closes the terminal is
    // read first.
    if (p.revents & (POLLHUP | POLLERR)) break;
  }
  ::close(master);
  // Reaps the child however the loop ended, the deadline's kill included.
  int status = 0;
  ::waitpid(pid, &status, 0);
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

Finished runWithInput(const testing::AgentSandbox& home, const std::vector<std::string>& argvIn,
                      const std::string& input, std::chrono::seconds limit) {
  const std::string in = home.dir.file("input.txt"), out = home.dir.file("output.txt"),
                    err = home.dir.file("errors.txt");
  EXPECT_TRUE(isOk(platform::writeFile(in, input)));
  std::vector<std::string> env = environmentFor(home);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The first element is the file to execute, so argvIn must not be empty.
  std::vector<std::string> argvStore = argvIn;
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argvStore[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // Looks for the end about every 20 ms; the poll without descriptors only sleeps. A kill at the
  // deadline leaves a signal status, which becomes -1 below.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::poll(nullptr, 0, 20);
  }
  Finished f;
  f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Returned as written: unlike runAgent, this keeps "\r\n" under Wine.
  f.out = platform::readFile(out).value;
  f.err = platform::readFile(err).value;
  return f;
}

std::vector<std::string> installerCommand() {
  const std::string wineAgent = platform::getEnv("NIMBREL_E2E_WINE_AGENT");
  if (wineAgent.empty()) return {NIMBREL_INSTALLER_BIN};
  // The installer is expected beside the agent: "/b/nimbrel-agent.exe" leads to
  // "/b/nimbrel-installer.exe".
  return {NIMBREL_WINE_RUN, platform::joinPath(platform::dirName(wineAgent), "nimbrel-installer.exe")};
}

std::vector<std::string> agentCommand() {
  const std::string wineAgent = platform::getEnv("NIMBREL_E2E_WINE_AGENT");
  if (wineAgent.empty()) return {NIMBREL_AGENT_BIN};
  // The runner comes first because it is the file executed; the agent is its argument.
  return {NIMBREL_WINE_RUN, wineAgent};
}

}  // namespace nimbrel::e2e
