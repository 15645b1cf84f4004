#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/fd_posix.h"
#include "platform/signals.h"

namespace nimbrel::platform {
namespace {

// Signal plumbing is one per process by nature. A self-pipe: the handler may only write(); a
// thread of the watch reads it. Each watch has a pipe of its own that its end closes, so the
// reader sleeps until a signal or the end, never on a timer.
int pipeFds[2] = {-1, -1};
std::atomic<bool> pending{false};  // a request is in the pipe and not yet read
std::once_flag setup;

void makePipe() {
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
}

void writeByte(char c) {
  for (;;) {
    ssize_t n = ::write(pipeFds[1], &c, 1);
    if (n >= 0 || errno != EINTR) return;
  }
}

void onSignal(int) {
  int saved = errno;
  if (!pending.exchange(true)) writeByte(1);
  errno = saved;
}

// Reads stop bytes until the watch's own pipe says that the watch ends.
void readRequests(StopToken& stop, int endFd) {
  for (;;) {
    pollfd p[2] = {{pipeFds[0], POLLIN, 0}, {endFd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char c;
    while (::read(pipeFds[0], &c, 1) == 1) {
      if (c == 1) {
        pending = false;
        stop.requestStop();
      }
    }
    if (p[1].revents != 0) return;
  }
}

}  // namespace

struct StopSignalWatch::Impl {
  UniqueFd readEnd, writeEnd;  // closing the write end ends the reader
  std::thread reader;
};

StopSignalWatch::StopSignalWatch(StopToken& stop) : impl_(std::make_unique<Impl>()) {
  std::call_once(setup, makePipe);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  int end[2];
  if (pipeFds[0] < 0 || ::pipe2(end, O_CLOEXEC) != 0) return;  // no watch: requests wait for the next
  impl_->readEnd.reset(end[0]);
  impl_->writeEnd.reset(end[1]);
  impl_->reader = std::thread(readRequests, std::ref(stop), impl_->readEnd.get());
}

StopSignalWatch::~StopSignalWatch() {
  // The handlers stay: a request from now on waits in the pipe for the next watch instead of
  // ending the process half-way through its clean end.
  impl_->writeEnd.reset();
  if (impl_->reader.joinable()) impl_->reader.join();
  impl_->readEnd.reset();
}

void raiseStopSignal() {
  std::call_once(setup, makePipe);
  onSignal(0);
}

}  // namespace nimbrel::platform
