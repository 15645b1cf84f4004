#pragma once
// The status icon's window: its icon next to the clock, tooltip, balloons, message boxes and
// five-second timer. The Win32 version is in ui_windows.cpp. HeadlessUi (ui_headless.h)
// records what would be shown and answers boxes from a script, so the icon's logic runs
// unchanged on the development host and in tests.
//
// Texts arrive as UTF-16, already cut to what the shell takes; the caller decides the cut.
// Everything runs on the thread that called run(): events arrive there, and a box opened from
// an event keeps dispatching further events (timer ticks) while it is open.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"

namespace nimbrel::platform {

/// Windows button codes of a box's answer.
namespace button {
inline constexpr int kNone = 0;  ///< no box could be shown
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
}  // namespace button

/// What the icon's window reports to its owner.
class TrayEvents {
 public:
  virtual ~TrayEvents() = default;
  /// Every five seconds, also while a box is open.
  virtual void onTimer() = 0;
  /// A left click or double click on the icon, or the menu entry "Nimbrel status".
  virtual void onShowStatus() = 0;
  /// The menu entry "Email support".
  virtual void onEmailSupport() = 0;
};

enum class BoxOwner {
  None,        ///< a box of its own (notifications, the restart prompt)
  IconWindow,  ///< owned by the icon's hidden window (the status box)
};

class Ui {
 public:
  virtual ~Ui() = default;
  /// Claims this logon session's one status icon; the claim lasts until the process ends.
  /// False when another status icon holds it or the claim cannot be made.
  virtual bool claimSession() = 0;
  /// Makes the hidden window, adds the icon with `tooltip` (at most 127 units), starts the
  /// timer and dispatches events to `events` until the window ends. An error when the window
  /// cannot be made.
  virtual Status run(const std::u16string& tooltip, TrayEvents& events) = 0;
  /// Only from inside run().
  virtual void setTooltip(const std::u16string& tooltip) = 0;
  /// A balloon by the icon; title at most 63 units, message at most 255.
  virtual void showBalloon(const std::u16string& title, const std::u16string& message) = 0;
  /// A modal message box with the program's icon; `style` holds Windows MB_ flags. Returns
  /// the button code of the answer, or button::kNone when no box could be shown.
  virtual int box(BoxOwner owner, const std::u16string& text, const std::u16string& caption, unsigned style) = 0;
  /// Opens an address (mailto:) with the user's program for it.
  virtual void open(const std::u16string& address) = 0;
};

/// The process's status icon window (Win32 on Windows, a HeadlessUi echoing to the error
/// stream elsewhere) unless a test installed another.
Ui& ui();
/// Installs a Ui for tests; nullptr restores the default.
void setUiForTesting(Ui* ui);

}  // namespace nimbrel::platform
