/*
 * Prints the current status text to the console and keeps it readable until the user presses
 * Enter.
 */
#include "presence/status_window.h"

#include "foundation/command_line.h"
#include "presence/status_texts.h"

namespace nimbrel {

std::string statusWindowText() { return "\n  Nimbrel by Dravenor\n\n" + trayText().message + "\n"; }

Status cmdStatusWindow(const Output& io) {
  io.out << statusWindowText();
  waitForEnter(io);
  return ok();
}

}  // namespace nimbrel
