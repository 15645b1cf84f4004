#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/signals.h"

namespace nimbrel::platform {
namespace {

// A self-pipe: the handler may only write(); the waiter polls the read end.
int pipeFds[2] = {-1, -1};
std::atomic<bool> pending{false};
std::once_flag setup;

void onSignal(int) {
  int saved = errno;
  if (!pending.exchange(true)) {
    char c = 1;
    [[maybe_unused]] auto n = ::write(pipeFds[1], &c, 1);
  }
  errno = saved;
}

void makePipe() {
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
}

}  // namespace

void watchStopSignals() {
  std::call_once(setup, makePipe);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void raiseStopSignal() {
  std::call_once(setup, makePipe);
  onSignal(0);
}

bool waitForStopSignal(std::chrono::nanoseconds timeout) {
  std::call_once(setup, makePipe);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{pipeFds[0], POLLIN, 0};
    int rc = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (rc > 0) {
      char c;
      while (::read(pipeFds[0], &c, 1) > 0) {
      }
      pending = false;
      return true;
    }
    if (rc < 0 && errno == EINTR) continue;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

}  // namespace nimbrel::platform
