#include <atomic>

#include "platform/ui.h"
#include "platform/ui_headless.h"

namespace nimbrel::platform {
namespace {

std::atomic<Ui*> installed{nullptr};

}  // namespace

// The development host has no notification area: the status icon runs headless and shows
// what it would show on the error stream.
Ui& ui() {
  if (Ui* u = installed.load()) return *u;
  static HeadlessUi headless(true);
  return headless;
}

void setUiForTesting(Ui* u) { installed.store(u); }

}  // namespace nimbrel::platform
