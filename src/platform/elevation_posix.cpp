/*
 * Answers the rights question from the effective user id and turns down requests to the shell;
 * while a test has its own Elevator installed, that one is handed out instead.
 */
#include <unistd.h>

#include <atomic>

#include "platform/elevation.h"

namespace nimbrel::platform {
namespace {

class PosixElevator final : public Elevator {
 public:
  Result<bool> processElevated() override { return geteuid() == 0; }
  Status shellExecute(const ShellStart&, std::chrono::milliseconds) override {
    return Error("administrator rights can only be asked for on Windows");
  }
};

std::atomic<Elevator*> installed{nullptr};

}  // namespace

Elevator& elevator() {
  if (Elevator* e = installed.load()) return *e;
  static PosixElevator posix;
  return posix;
}

void setElevatorForTesting(Elevator* e) { installed.store(e); }

}  // namespace nimbrel::platform
