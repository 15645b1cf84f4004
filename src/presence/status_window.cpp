#include "presence/status_window.h"

#include <cstdio>

#include "foundation/command_line.h"
#include "presence/status_texts.h"

namespace nimbrel {

std::string statusWindowText() { return "\n  Nimbrel by Dravenor\n\n" + trayText().message + "\n"; }

Status cmdStatusWindow() {
  std::string text = statusWindowText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  waitForEnter();
  return ok();
}

}  // namespace nimbrel
