#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "base/names.h"
#include "platform/agent_stop_event.h"
#include "platform/files.h"
#include "platform/path_text.h"

namespace nimbrel::platform {
namespace {

constexpr std::chrono::milliseconds kPollPeriod{100};

std::string pidPath(const std::string& stateDir) { return joinPath(stateDir, names::kPidFile); }

// The process id the file names; 0 when there is none or it is not a positive number.
pid_t pidIn(const std::string& path) {
  auto text = readFile(path, nullptr, 32);
  if (!text.ok()) return 0;
  char* end = nullptr;
  long n = std::strtol(text.value.c_str(), &end, 10);
  return (end != text.value.c_str() && *end == '\0' && n > 0) ? static_cast<pid_t>(n) : 0;
}

}  // namespace

struct AgentStopEventWatch::Impl {
  StopToken* stop = nullptr;
  std::string path;
  Status problem;
};

AgentStopEventWatch::AgentStopEventWatch(StopToken& stop, const std::string& stateDir)
    : impl_(std::make_unique<Impl>()) {
  impl_->stop = &stop;
  impl_->path = pidPath(stateDir);
  impl_->problem = replaceFileAtomically(impl_->path, std::to_string(::getpid()), 0600, false);
}

AgentStopEventWatch::~AgentStopEventWatch() {
  // The file's disappearance is how `stop` learns that this agent has ended.
  if (impl_->problem.ok() && pidIn(impl_->path) == ::getpid()) removeFile(impl_->path).ignore();
}

const Status& AgentStopEventWatch::problem() const { return impl_->problem; }

// SIGTERM reaches the token through the stop-signal watch.
bool AgentStopEventWatch::waitFor(std::chrono::nanoseconds limit) { return impl_->stop->waitFor(limit); }

Status signalAgentStop(const std::string& stateDir, std::chrono::milliseconds limit) {
  const std::string path = pidPath(stateDir);
  const pid_t pid = pidIn(path);
  if (pid == 0) return ok();
  if (::kill(pid, SIGTERM) != 0) return errno == ESRCH ? ok() : Error("could not signal the agent");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // An agent that has ended but not yet been reaped by its parent still answers kill(0);
    // its removed file says it has ended.
    if (pidIn(path) != pid || ::kill(pid, 0) != 0) return ok();
    if (std::chrono::steady_clock::now() >= deadline)
      return Error("the agent did not end in time", ErrorKind::TimedOut);
    std::this_thread::sleep_for(kPollPeriod);
  }
}

}  // namespace nimbrel::platform
