/*
 * Pins the JSON form of the status record in both directions: the exact text that is written, and
 * what the reader accepts or refuses. The reader is lenient about keys and strict about the types
 * of their values.
 */
#include "presence/tray_status.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The agent writes the record and the status icon, perhaps of another build, reads it: the
// text is pinned, and reading it gives every field back.
TEST(TrayStatusJson, RoundTrip) {
  TrayStatus s;
  s.company = "Contoso \"Ltd\"";
  s.version = "1.0.1 (build 77)";
  s.last = 1772719629;
  s.isolated = true;
  s.blocked = 9;
  s.protect = true;
  s.lastScan = 1772700000;
  s.scanAt = "12:30";
  s.threats = 3;
  s.removed = true;
  const std::string text = dumpCompact(trayStatusToJson(s));
  // The keys come out in alphabetical order, and the quotes in the company name must be escaped.
  EXPECT_EQ(text,
            R"({"blocked":9,"company":"Contoso \"Ltd\"","isolated":true,"last":1772719629,"last_scan":1772700000,)"
            R"json("protect":true,"removed":true,"scan_at":"12:30","threats":3,"version":"1.0.1 (build 77)"})json");
  auto back = trayStatusFromJson(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(dumpCompact(trayStatusToJson(back.value)), dumpCompact(trayStatusToJson(s)));
  EXPECT_EQ(back.value.company, s.company);
  EXPECT_EQ(back.value.last, s.last);
  EXPECT_EQ(back.value.lastScan, s.lastScan);
  EXPECT_TRUE(back.value.removed);
}

TEST(TrayStatusJson, DecodesLeniently) {
  // Keys match in any letter case, unknown keys are ignored, and null or a missing key leaves the
  // field at its default.
  auto r = trayStatusFromJson(R"({"LAST":5,"Company":"C","protect":true,"unknown":[1,2],"scan_at":null})");
  ASSERT_TRUE(r.ok()) << r.status.message();
  EXPECT_EQ(r.value.last, 5);
  EXPECT_EQ(r.value.company, "C");
  EXPECT_TRUE(r.value.protect);
  EXPECT_EQ(r.value.scanAt, "");
  EXPECT_EQ(r.value.threats, 0);
  EXPECT_FALSE(r.value.isolated);
  EXPECT_EQ(r.value.version, "");
}

TEST(TrayStatusJson, RejectsBrokenRecords) {
  // One value of the wrong type spoils the whole record; even 1 is not taken for true.
  for (const char* broken :
       {"", "{\"last\":17", "[]", "\"text\"", R"({"last":"yesterday"})", R"({"isolated":1})", R"({"company":5})"}) {
    SCOPED_TRACE(broken);
    EXPECT_FALSE(trayStatusFromJson(broken).ok());
  }
}

}  // namespace
}  // namespace nimbrel
