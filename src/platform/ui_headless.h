#pragma once
// The status icon's window without a screen: what would be shown is recorded and boxes are
// answered from a script, so the icon's logic runs unchanged on the development host and in
// tests.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "platform/ui.h"

namespace nimbrel::platform {

/// A window nobody sees: records, answers from a script, ticks on the process clock.
class HeadlessUi final : public Ui {
 public:
  struct Balloon {
    std::u16string title, message;
  };
  struct Box {
    BoxOwner owner;
    std::u16string text, caption;
    unsigned style;
  };
  /// One scripted answer; `whileOpen` runs as if the user left the box open meanwhile (a test
  /// moves the clock and sends timer ticks from it).
  struct Answer {
    int button = button::kNone;
    std::function<void()> whileOpen;
  };

  /// `echo` prints balloons and boxes on the error stream (the development host's `tray`).
  explicit HeadlessUi(bool echo = false) : echo_(echo) {}

  /// Answers in order; a box beyond the script gets button::kNone, as when none can be shown.
  void answer(int button, std::function<void()> whileOpen = {});
  /// claimSession() gives false, as when another icon runs in the session.
  void setSessionTaken(bool taken) { sessionTaken_ = taken; }
  /// run() ends after this many timer ticks (negative: never); the ticks wait on the clock.
  void setTicks(int ticks) { ticks_ = ticks; }
  /// run() fails as if the window could not be made.
  void setWindowFails(bool fails) { windowFails_ = fails; }

  bool claimSession() override;
  Status run(const std::u16string& tooltip, TrayEvents& events) override;
  void setTooltip(const std::u16string& tooltip) override;
  void showBalloon(const std::u16string& title, const std::u16string& message) override;
  int box(BoxOwner owner, const std::u16string& text, const std::u16string& caption, unsigned style) override;
  void open(const std::u16string& address) override;

  bool running() const { return running_; }
  const std::vector<std::u16string>& tooltips() const { return tooltips_; }  ///< each one handed over
  const std::vector<Balloon>& balloons() const { return balloons_; }
  const std::vector<Box>& boxes() const { return boxes_; }
  const std::vector<std::u16string>& opened() const { return opened_; }

 private:
  bool echo_;
  bool sessionTaken_ = false;
  bool claimed_ = false;
  bool windowFails_ = false;
  bool running_ = false;
  int ticks_ = -1;
  std::deque<Answer> script_;
  std::vector<std::u16string> tooltips_;
  std::vector<Balloon> balloons_;
  std::vector<Box> boxes_;
  std::vector<std::u16string> opened_;
};

}  // namespace nimbrel::platform
