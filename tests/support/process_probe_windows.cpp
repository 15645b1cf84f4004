/*
 * Opens the process by its id and polls the handle without waiting: a timeout means it still runs.
 */
#include <windows.h>

#include "platform/handle_windows.h"
#include "support/process_probe.h"

namespace nimbrel::testing {

bool processAlive(int pid) {
  const platform::WinHandle h(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return h.valid() && WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

}  // namespace nimbrel::testing
