#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/signals.h"

namespace nimbrel::platform {
namespace {

// Signal plumbing is one per process by nature. A self-pipe: the handler may only write(); a
// thread of the watch reads. Byte 1 is a stop request, byte 0 wakes a reader whose watch ends.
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

// Reads stop bytes until the watch ends. The end byte only wakes the reader; the flag decides,
// and each poll is bounded, so a reader whose end byte another one took still ends.
void readRequests(StopToken& stop, const std::atomic<bool>& ending) {
  while (!ending) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 1000) < 0 && errno != EINTR) return;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1) {
      if (c == 1) {
        pending = false;
        stop.requestStop();
      }
    }
  }
}

}  // namespace

struct StopSignalWatch::Impl {
  std::atomic<bool> ending{false};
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
  impl_->reader = std::thread(readRequests, std::ref(stop), std::cref(impl_->ending));
}

StopSignalWatch::~StopSignalWatch() {
  // The handlers stay: a request from now on waits in the pipe for the next watch instead of
  // ending the process half-way through its clean end.
  impl_->ending = true;
  writeByte(0);
  impl_->reader.join();
}

void raiseStopSignal() {
  std::call_once(setup, makePipe);
  onSignal(0);
}

}  // namespace nimbrel::platform
