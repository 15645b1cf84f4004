#include "presence/tray.h"

#include "build_settings.h"
#include "platform/clock.h"
#include "presence/restart_prompt.h"
#include "presence/status_texts.h"
#include "presence/tray_files.h"
#include "presence/tray_text.h"

namespace nimbrel {
namespace {

constexpr int64_t kStartWindowNanos = 15 * 1000000000LL;
constexpr int64_t kTicksPerTooltip = 12;  // once a minute: one status.json read a minute

}  // namespace

int box(platform::Ui& ui, platform::BoxOwner owner, const std::string& text, const std::string& caption,
        unsigned style) {
  return ui.box(owner, u16(text).value_or(std::u16string()), u16(caption).value_or(std::u16string()), style);
}

StatusIcon::StatusIcon(platform::Ui& ui)
    : ui_(ui), lastHandledNanos_(platform::clock().nowUnixNanos() - kStartWindowNanos) {}

std::u16string StatusIcon::tooltip() const {
  return cutUnits(u16(trayText().tooltip).value_or(std::u16string()), kTooltipUnits);
}

void StatusIcon::onTimer() {
  if (++ticks_ % kTicksPerTooltip == 0) ui_.setTooltip(tooltip());

  // Cleared before the prompt opens: ticks during the open prompt must not ask again.
  if (reminderNanos_ && platform::clock().nowUnixNanos() > *reminderNanos_) {
    reminderNanos_.reset();
    askRestart(ui_, pendingId_, pendingNotes_, reminderNanos_);
  }

  auto record = readNotifyForTray();
  if (!record.ok()) return;
  if (record.value.ts <= lastHandledNanos_) return;
  // Taken before anything is shown: a tick while a box is open sees the record as handled.
  lastHandledNanos_ = record.value.ts;
  showRecord(record.value);
}

void StatusIcon::showRecord(const NotifyRecord& record) {
  if (record.kind == "restart") {
    pendingId_ = record.id;
    pendingNotes_ = record.message;
    askRestart(ui_, pendingId_, pendingNotes_, reminderNanos_);
    return;
  }
  // A text the shell cannot take (a NUL inside) gets no balloon; the box still opens.
  auto title = u16(record.title);
  auto message = u16(record.message);
  if (title && message) ui_.showBalloon(cutUnits(*title, kBalloonTitleUnits), cutUnits(*message, kBalloonMessageUnits));
  if (record.kind != "info")
    box(ui_, platform::BoxOwner::None, record.message, record.title + " (Nimbrel)", kNoticeBoxStyle);
}

void StatusIcon::onShowStatus() {
  box(ui_, platform::BoxOwner::IconWindow, trayText().message, "Nimbrel", kStatusBoxStyle);
}

void StatusIcon::onEmailSupport() {
  ui_.open(u16(std::string("mailto:") + build::kSupportEmail + "?subject=Nimbrel").value_or(std::u16string()));
}

void runTray() {
  platform::Ui& ui = platform::ui();
  if (!ui.claimSession()) return;
  StatusIcon icon(ui);
  // A window that cannot be made ends the icon as quietly as a second instance does.
  ui.run(icon.tooltip(), icon).ignore();
}

}  // namespace nimbrel
