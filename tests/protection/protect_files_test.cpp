/*
 * Exercises the data that protection keeps or accepts: sets of file hashes, the saved protection
 * state, a signed hash list and two decisions drawn from policy and state. The state tests write
 * through the real save path into a sandbox, then compare the file's text or load it into a fresh
 * object. Tests that go through protection() change state that later callers also see, so they put
 * a default back at the end.
 */
#include "protection/protect_files.h"

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/files.h"
#include "protection/fingerprint_set.h"
#include "protection/malware_hashes.h"
#include "protection/policy_delivery.h"
#include "protection/protect_state_json.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

TEST(FingerprintSet, KeepsOnly64HexCharactersAnyCaseOnce) {
  const std::string lower = sha256Hex("x");
  std::string upper = toUpper(lower);
  // Five lines go in: one hash in both cases, then 65 hex characters, 63 characters, and 64
  // characters ending in a "g". The first two are the same entry and the rest are refused, hence a
  // size of 1.
  const std::string text = upper + "\n" + lower + "\n" + lower + "0\n" + std::string(63, 'a') + "\n" +
                           std::string(63, 'a') + "g\n";
  FingerprintSet set = FingerprintSet::fromText(text);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_TRUE(set.contains(lower));
  EXPECT_TRUE(set.contains(upper));
  EXPECT_FALSE(set.contains(sha256Hex("y")));
  EXPECT_FALSE(set.contains(std::string(63, 'a') + "g"));
}

// Large unsorted lists take the bucket sort: every entry is found, nothing else is.
TEST(FingerprintSet, FindsEveryEntryOfALargeUnsortedList) {
  std::vector<std::string> entries;
  for (int i = 0; i < 20000; ++i) entries.push_back(sha256Hex(std::to_string(i)));
  entries.push_back(entries[7]);  // a duplicate
  // The views point into the strings of entries, so entries must not change while they are in use.
  // With the duplicate, 20001 views go in and 20000 entries must come out.
  std::vector<std::string_view> views(entries.begin(), entries.end());
  FingerprintSet set = FingerprintSet::fromEntries(views);
  EXPECT_EQ(set.size(), 20000u);
  for (const auto& e : entries) ASSERT_TRUE(set.contains(e)) << e;
  for (int i = 20000; i < 21000; ++i) EXPECT_FALSE(set.contains(sha256Hex(std::to_string(i))));
  // A SHA-256 value takes 32 bytes in binary, which leaves 8 bytes per entry for everything else.
  // Keeping the 64-character text would break this limit.
  EXPECT_LE(set.memoryBytes(), 20000u * 40u);
}

TEST(ProtectFiles, StateRoundTripsAndSurvivesADamagedFile) {
  testing::AgentSandbox sandbox;
  ProtectShared shared;
  shared.state.lastDaily = "2026-03-01";
  shared.state.checked["C:\\a"] = "1|2";
  // The last field is empty, and the expected JSON below has no key for it.
  shared.state.pending.push_back({5, "Nimbrel", "t", "p", "warned", ""});
  shared.state.applied = true;
  shared.state.threats = 3;
  saveProtect(shared.state);
  auto text = platform::readFile(sandbox.file(names::kProtectState));
  ASSERT_TRUE(text.ok());
  // Comparing the exact text pins key names, their order and which empty values are written: a
  // zero last_full and an empty day stay in.
  EXPECT_EQ(text.value,
            R"({"last_daily":"2026-03-01","last_full":0,"last_scan_at":0,"last_scan_kind":"","last_scan_note":"",)"
            R"("defender_seen":0,"checked":{"C:\\a":"1|2"},"warned":{},"pending":[{"ts":5,"engine":"Nimbrel",)"
            R"("threat":"t","path":"p","action":"warned"}],"files_today":0,"day":"","applied":true,"threats":3})");
  // Loading into a new object means that the values checked below can only have come from the
  // file.
  ProtectShared loaded;
  loadProtect(loaded);
  EXPECT_EQ(loaded.state.pending.size(), 1u);
  EXPECT_EQ(loaded.state.checked.at("C:\\a"), "1|2");
  EXPECT_TRUE(loaded.state.applied);
  // A wrong type keeps the rest; upper-case keys are read.
  ProtectState partial;
  // The call reports failure and still fills in what it could read, so a failed result does not
  // mean an untouched output. The bad value stands between two good ones, which shows that reading
  // goes on after it.
  EXPECT_FALSE(protectStateFromJson(R"({"THREATS":4,"applied":"yes","Last_Full":9})", partial).ok());
  EXPECT_EQ(partial.threats, 4);
  EXPECT_EQ(partial.lastFull, 9);
  // Checked is emptied past 20000 entries at a save.
  for (size_t i = 0; i <= kCheckedLimit; ++i) shared.state.checked["f" + std::to_string(i)] = "1|1";
  // The loop adds kCheckedLimit + 1 keys to the one already there. The save empties the map in the
  // object it is given, not just in the file.
  saveProtect(shared.state);
  EXPECT_TRUE(shared.state.checked.empty());
}

// A save encodes under the protection lock and writes after it, so two tasks may reach the
// write in either order: the file never goes back to the state encoded first.
TEST(ProtectFiles, AStateEncodedEarlierNeverReplacesALaterOne) {
  testing::AgentSandbox sandbox;
  for (const bool laterWrittenFirst : {false, true}) {
    ProtectState state;
    state.threats = 1;
    // The order of these two encode calls decides which text counts as later; the order of the
    // writes must not.
    const ProtectStateText earlier = encodeProtectState(state);
    state.threats = 2;
    const ProtectStateText later = encodeProtectState(state);
    writeProtectState(laterWrittenFirst ? later : earlier);
    writeProtectState(laterWrittenFirst ? earlier : later);
    auto text = platform::readFile(sandbox.file(names::kProtectState));
    ASSERT_TRUE(text.ok());
    // In the second round the last write carries threats 1, and the file must still hold threats
    // 2.
    EXPECT_EQ(text.value, later.json) << laterWrittenFirst;
  }
}

TEST(ProtectFiles, UpdateAndSaveWritesTheChangedState) {
  testing::AgentSandbox sandbox;
  protection().setState(ProtectState{});
  // The callback changes the shared state in place and the save follows in the same call. It also
  // overfills checked, so the trimming has to reach the file and the copy in memory.
  updateAndSaveProtect([](ProtectShared& s) {
    s.state.threats = 7;
    for (size_t i = 0; i <= kCheckedLimit; ++i) s.state.checked["f" + std::to_string(i)] = "1|1";
  });
  ProtectShared back;
  loadProtect(back);
  EXPECT_EQ(back.state.threats, 7);
  EXPECT_TRUE(back.state.checked.empty());
  EXPECT_TRUE(protection().read([](const ProtectShared& s) { return s.state.checked.empty(); }));
  protection().setState(ProtectState{});
}

TEST(MalwareHashes, DigestMustMatchTheEntriesEvenWithAValidSignature) {
  Ed25519KeyPair server = newKeyPair().value;
  Config config;
  config.deviceId = "dev-1";
  // The config holds the raw public key bytes in base64, the form in which the check expects them.
  config.serverPublicKey = base64Encode(std::string(server.publicKey.begin(), server.publicKey.end()));
  HashesReply r;
  r.hashes = {sha256Hex("1"), sha256Hex("2")};
  // The digest covers the hashes joined by a newline, with none after the last one. Another
  // separator or order would give another digest.
  r.digest = sha256Hex(r.hashes[0] + "\n" + r.hashes[1]);
  // The signed text binds the digest to one device, so each case can vary either part on its own.
  auto sign = [&](const std::string& digest, const std::string& device = "dev-1") {
    return base64Encode(signMessage(server.seed, hashesSignedText(device, digest)));
  };
  r.sig = sign(r.digest);
  EXPECT_TRUE(hashesReplyVerifies(config, r));
  HashesReply wrongDigest = r;
  wrongDigest.digest = sha256Hex("other");
  // Signed again on purpose: the signature is valid for this digest, so the mismatch with the
  // entries is the sole reason to refuse.
  wrongDigest.sig = sign(wrongDigest.digest);
  EXPECT_FALSE(hashesReplyVerifies(config, wrongDigest));
  HashesReply otherDevice = r;
  otherDevice.sig = sign(r.digest, "dev-2");
  EXPECT_FALSE(hashesReplyVerifies(config, otherDevice));
  HashesReply extra = r;
  // Digest and signature stay as they were and still fit each other. Hashing the received entries
  // again is what exposes the added one.
  extra.hashes.push_back(sha256Hex("3"));
  EXPECT_FALSE(hashesReplyVerifies(config, extra));
}

TEST(ProtectPolicy, DownloadOnlyWhenTheNamedListDiffers) {
  const std::string digest = sha256Hex("list");
  std::string changed = digest.substr(0, 16);
  // Changes the last of the 16 characters, so a comparison that stopped any earlier would miss the
  // difference.
  changed[15] = changed[15] == '0' ? '1' : '0';
  // A policy may name a list by its full digest or its first 16 characters. An empty name asks for
  // no download, while a name with no digest to compare it with does.
  struct Case {
    std::string hashes, digest;
    bool fetch;
  } cases[] = {{digest.substr(0, 16), digest, false},
               {digest, digest, false},
               {changed, digest, true},
               {"", digest, false},
               {"", "", false},
               {digest, "", true}};
  for (const auto& c : cases) EXPECT_EQ(fingerprintsDiffer(c.hashes, c.digest), c.fetch) << c.hashes << " " << c.digest;
}

// With protection off and nothing to report, the run keeps no thread for the worker.
TEST(ProtectPolicy, TheWorkerIsNeededWhileOnOrWhileOffMustBeReported) {
  struct Case {
    int on;
    bool applied, needed;
  } cases[] = {{0, false, false}, {1, false, true}, {0, true, true}, {1, true, true}, {-1, false, false}};
  for (const auto& c : cases) {
    protection().update([&](ProtectShared& s) {
      // Starts each case from defaults, so that nothing set by the case before can affect the
      // answer.
      s = ProtectShared{};
      s.policy.on = c.on;
      s.state.applied = c.applied;
    });
    EXPECT_EQ(protectWorkerNeeded(), c.needed) << c.on << " " << c.applied;
  }
  protection().update([](ProtectShared& s) { s = ProtectShared{}; });
}

}  // namespace
}  // namespace nimbrel
