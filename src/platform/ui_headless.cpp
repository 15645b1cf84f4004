/*
 * Records each tooltip, balloon, box and opened address in a list instead of showing it, and with
 * echo_ set also prints some of them. run calls onTimer in a loop on its caller's thread, paced by
 * the process clock, while box consumes the answers queued by answer. The lists have no lock, so
 * calls must not overlap across threads.
 */
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/stop_token.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/utf16.h"

namespace nimbrel::platform {
namespace {

constexpr std::chrono::seconds kTimerPeriod{5};

}  // namespace

void HeadlessUi::answer(int button, std::function<void()> whileOpen) {
  script_.push_back(Answer{button, std::move(whileOpen)});
}

bool HeadlessUi::claimSession() {
  if (sessionTaken_ || claimed_) return false;
  claimed_ = true;
  return true;
}

Status HeadlessUi::run(const std::u16string& tooltip, TrayEvents& events) {
  if (windowFails_) return Error("the status icon's window could not be made");
  running_ = true;
  tooltips_.push_back(tooltip);
  if (echo_) std::fprintf(stderr, "status icon: %s\n", toUtf8(tooltip).c_str());
  // Never set: the loop ends after its ticks, or with the process.
  const StopToken never;
  for (int n = 0; ticks_ < 0 || n < ticks_; ++n) {
    // The wait comes first: with ticks_ at 3, onTimer runs after 5, 10 and 15 seconds of clock
    // time, and with 0 not at all.
    clock().waitFor(never, kTimerPeriod);
    events.onTimer();
  }
  running_ = false;
  return ok();
}

void HeadlessUi::setTooltip(const std::u16string& tooltip) { tooltips_.push_back(tooltip); }

void HeadlessUi::showBalloon(const std::u16string& title, const std::u16string& message) {
  balloons_.push_back({title, message});
  if (echo_) std::fprintf(stderr, "balloon: %s: %s\n", toUtf8(title).c_str(), toUtf8(message).c_str());
}

int HeadlessUi::box(BoxOwner owner, const std::u16string& text, const std::u16string& caption, unsigned style) {
  boxes_.push_back({owner, text, caption, style});
  if (echo_) std::fprintf(stderr, "box: %s\n%s\n", toUtf8(caption).c_str(), toUtf8(text).c_str());
  if (script_.empty()) return button::kNone;
  // Taken off the queue before whileOpen runs, so a box opened from inside it gets the next
  // answer, not this one again.
  Answer next = std::move(script_.front());
  script_.pop_front();
  if (next.whileOpen) next.whileOpen();
  return next.button;
}

void HeadlessUi::open(const std::u16string& address) { opened_.push_back(address); }

}  // namespace nimbrel::platform
