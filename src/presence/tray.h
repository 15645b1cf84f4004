#pragma once
// The status icon (command `tray`): runs as the signed-in user, shows the agent's state next
// to the clock, turns notify.json records into balloons, boxes and the restart prompt, and
// talks to the agent only through files.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui.h"
#include "presence/notify.h"

namespace nimbrel {

/// Message box styles (Windows MB_ flags).
inline constexpr unsigned kStatusBoxStyle = 0x10040;  ///< OK, information, to the foreground
inline constexpr unsigned kNoticeBoxStyle = 0x11040;  ///< the same, system-modal

/// The icon's state and what it does on each event. Everything runs on the window's thread;
/// a box opened here lets further events in while it is open (see onTimer).
class StatusIcon final : public platform::TrayEvents {
 public:
  /// Records written up to 15 seconds before this moment are still shown.
  explicit StatusIcon(platform::Ui& ui);

  /// The tooltip for the icon now: the short status, cut to fit.
  std::u16string tooltip() const;

  void onTimer() override;
  void onShowStatus() override;
  void onEmailSupport() override;

 private:
  void showRecord(const NotifyRecord& record);

  platform::Ui& ui_;
  int64_t ticks_ = 0;
  int64_t lastHandledNanos_;
  std::optional<int64_t> reminderNanos_;
  std::string pendingId_;
  std::string pendingNotes_;
};

/// Command `tray`: claims the logon session's one icon and runs it until its window ends.
/// Returns at once when another status icon runs in this session; a window that cannot be
/// made also ends it quietly.
void runTray();

/// A message box with the program's icon; texts that cannot be handed over (a NUL inside)
/// show empty. Returns the button code, 0 when no box could be shown.
int box(platform::Ui& ui, platform::BoxOwner owner, const std::string& text, const std::string& caption,
        unsigned style);

}  // namespace nimbrel
