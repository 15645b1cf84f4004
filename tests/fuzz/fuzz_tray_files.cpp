// libFuzzer target for what the status icon reads: notify.json (notifyRecordFromJson) and
// status.json (trayStatusFromJson), then what it makes of them.
//
// Checked: no crash on any input; a decoded notification's balloon texts fit their fields
// (63 and 255 UTF-16 units) and never end in half a surrogate pair; a decoded status gives
// a non-empty message at any time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "presence/notify.h"
#include "presence/status_texts.h"
#include "presence/tray_status.h"
#include "presence/tray_text.h"

namespace {

void checkCut(const std::string& text, size_t units) {
  auto wide = nimbrel::u16(text);
  if (!wide) return;
  const std::u16string cut = nimbrel::cutUnits(*wide, units);
  if (cut.size() > units || (!cut.empty() && cut.back() >= 0xD800 && cut.back() <= 0xDBFF) ||
      wide->compare(0, cut.size(), cut) != 0) {
    std::fprintf(stderr, "bad cut to %zu units\n", units);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto record = nimbrel::notifyRecordFromJson(text);
  if (record.ok()) {
    checkCut(record.value.title, nimbrel::kBalloonTitleUnits);
    checkCut(record.value.message, nimbrel::kBalloonMessageUnits);
  }
  auto status = nimbrel::trayStatusFromJson(text);
  if (status.ok()) {
    for (int64_t now : {int64_t(0), status.value.last, status.value.last + 16 * 60, INT64_MAX, INT64_MIN}) {
      if (nimbrel::statusTexts(true, now, status.value).message.empty()) std::abort();
    }
  }
  return 0;
}
