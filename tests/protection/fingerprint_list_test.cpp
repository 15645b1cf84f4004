#include "protection/fingerprint_list.h"

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/files.h"
#include "protection/protect_files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

// Two fingerprints (the SHA-256 of "1" and of "2").
const std::string kA = "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b";
const std::string kB = "d4735e3a265e16eee03f59718b9b5d03019c07d8b6c51f90da3a666eec13ab35";
// Digests of texts made of them.
const std::string kDigestOfAB = "882250b2f5623c0d2475e611b56e34ebe5fff3a10c448ccdfa33642639ad9a69";  // kA "\n" kB
const std::string kDigestOfEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string readText(const std::string& path) {
  auto r = platform::readFile(path);
  return r.ok() ? r.value : "(unreadable)";
}

ProtectShared loaded() {
  ProtectShared s;
  loadProtect(s);
  return s;
}

// The text is the entries exactly as received, and the console's digest is the SHA-256 of it:
// nothing trimmed, no line end after the last entry.
TEST(FingerprintList, TextAndConsoleDigestAreThoseOfTheEntriesAsReceived) {
  struct Case {
    std::vector<std::string> entries;
    std::string text, digest;
  } cases[] = {
      {{}, "", kDigestOfEmpty},
      {{"a"}, "a", "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
      {{"a", "b"}, "a\nb", "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78"},
      {{" a ", "", "b\r"}, " a \n\nb\r", "e87ccd8f4ba239938c23cb9b3f130d0fcd86af183e8204483bd4ace386af2eb5"},
      {{kA, kB}, kA + "\n" + kB, kDigestOfAB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprintListText(c.entries), c.text);
    EXPECT_EQ(receivedListDigest(c.entries), c.digest) << c.text;
  }
}

// A start gives the cached file the digest of its lines trimmed of white space (space, tab, CR,
// LF, VT, FF and nothing else), the empty ones left out. A download gives the digest it was
// verified with; its record then holds the same digest a start would compute, and only a list
// whose lines could differ from their trimmed selves is hashed again for it.
TEST(FingerprintList, LoadedDigestIsThatOfTheTrimmedNonEmptyLines) {
  const std::string a(64, 'a'), b(64, 'B');
  const std::string abDigest = "a4d9cc1fefad1d0556e62a2ca1f4249ffb6a686ce11e805c9e510f9aee6b7dc8";
  const std::string lineDigest = "7e18f737311b2dc3b2f269dd78396b0351f14fb66efa879f768cb23181883c78";  // "a\nb"
  struct Case {
    std::string text, digest;
    bool asReceived;  // no line is empty or padded: the console's digest serves
  } cases[] = {
      {"a\nb", lineDigest, true},
      {a + "\n" + b, abDigest, true},
      {" a \n\nb\r", lineDigest, false},
      {a + "\r\n\n  " + b + " \n\n", abDigest, false},
      {"a\v\f\n\fb", lineDigest, false},
      {" x \n\ty\t\n" + a, "7b7b2a6afdc57d296d82f78c0bd9b3ae446f27a29a952d739f004e93fef27f23", false},
      {"", kDigestOfEmpty, false},
      {"\n\n", kDigestOfEmpty, false},
      {" \t\r", kDigestOfEmpty, false},
      // A NUL byte is no white space: the line stays as it is.
      {std::string("a\0", 2), "ffe9aaeaa2a2d5048174df0b80599ef0197ec024c4b051bc9860cff58ef7f9f3", true},
  };
  const std::string given = "the verified digest";
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprintListDigest(c.text), c.digest) << c.text;
    EXPECT_EQ(loadedDigestOf(c.text, given), c.asReceived ? given : c.digest) << c.text;
  }
  EXPECT_EQ(nonEmpty({" a ", "", " \t", "b", "\v\fc\r\n"}), (std::vector<std::string>{"a", "b", "c"}));
}

// The record beside the list: the digest, the list's length and its checksum.
TEST(FingerprintList, RecordHoldsTheDigestTheLengthAndTheChecksum) {
  const std::string list = kA + "\n" + kB;
  const std::string record = kDigestOfAB + " 129 8f3791399d308e82a8a3469f2d0a1e41\n";
  EXPECT_EQ(fingerprintRecord(list, kDigestOfAB), record);
  EXPECT_EQ(recordedDigest(record, list), kDigestOfAB);
}

// A verified download keeps its digest beside the list, and a later start loads the digest
// that hashing the list would give: also for lists whose lines are blank or padded, where
// that is not the digest of the text as received. (Padded parts are not 64 characters long,
// so they are not fingerprints.)
TEST(FingerprintList, StoredListLoadsWithTheDigestThatHashingGives) {
  testing::AgentSandbox sandbox;
  struct Case {
    std::string list, digest;
    size_t entries;
  } cases[] = {
      {kA + "\n" + kB, kDigestOfAB, 2},
      {kA, "e0bc614e4fd035a488619799853b075143deea596c477b8dc077e309c0fe42e9", 1},
      {kA + "\n\n" + kB, kDigestOfAB, 2},
      {" " + kA + "\n" + kB + "\r", kDigestOfAB, 0},
      {kA + "\n  \n" + kB + " ", kDigestOfAB, 1},
      {"", kDigestOfEmpty, 0},
      {"\n", kDigestOfEmpty, 0},
      {kA + "\n" + kA + "\nnot a fingerprint", "3faed4501e4c0d78a8aa240d0f569d9f894d909b6e166836fb2596d5dad0794f", 1},
  };
  for (const auto& c : cases) {
    storeFingerprintList(c.list, sha256Hex(c.list));
    EXPECT_EQ(readText(sandbox.file(names::kMalwareHashes)), c.list);
    const std::string record = readText(sandbox.file(names::kMalwareHashesRecord));
    EXPECT_EQ(recordedDigest(record, c.list), c.digest) << record;
    ProtectShared s = loaded();
    EXPECT_EQ(s.digest, c.digest) << c.list;
    EXPECT_EQ(s.fingerprints.size(), c.entries) << c.list;
  }
}

// A list put there without a record, as before there were records: the set and the digest
// come from the list itself.
TEST(FingerprintList, LoadBuildsTheSetAndDigestFromTheCachedList) {
  testing::AgentSandbox sandbox;
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.file(names::kMalwareHashes), kA + "\n" + kB)));
  ProtectShared shared;
  loadProtect(shared);
  EXPECT_EQ(shared.fingerprints.size(), 2u);
  EXPECT_TRUE(shared.fingerprints.contains(kB));
  EXPECT_EQ(shared.digest, kDigestOfAB);
}

// The record is what a start trusts: a record that belongs to the list is taken as it is,
// without hashing the list (here one that names another digest, which hashing would not give).
TEST(FingerprintList, AMatchingRecordSparesTheHash) {
  testing::AgentSandbox sandbox;
  const std::string list = kA + "\n" + kB, other = kDigestOfEmpty;
  storeFingerprintList(list, kDigestOfAB);
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.file(names::kMalwareHashesRecord),
                                       other + " 129 8f3791399d308e82a8a3469f2d0a1e41\n")));
  EXPECT_EQ(loaded().digest, other);
}

// A record that is damaged or belongs to other content is not trusted: the list is hashed,
// so the digest compared with the console's is always that of the list on disk.
TEST(FingerprintList, ARecordThatDoesNotMatchIsIgnored) {
  const std::string list = kA + "\n" + kB, digest = kDigestOfAB;
  const std::string good = fingerprintRecord(list, digest);
  ASSERT_EQ(recordedDigest(good, list), digest);
  // kB with its sixth character changed: same length, other content.
  const std::string flipped = kA + "\n" + "d473503a265e16eee03f59718b9b5d03019c07d8b6c51f90da3a666eec13ab35";
  const std::string flippedDigest = "feec6bfadeb9fb5de222911bf6019132fd3e0aa95a9f934698af3c928f9c2fac";
  std::string badChecksum = good;
  badChecksum[badChecksum.size() - 2] = badChecksum[badChecksum.size() - 2] == '0' ? '1' : '0';
  const std::string sizeAndSum = good.substr(65);  // "<length> <checksum>\n"
  struct Case {
    const char* what;
    std::string record, list;
  } cases[] = {
      {"list changed, same length", good, flipped},
      {"list cut short", good, list.substr(0, 64)},
      {"list grown", good, list + "\n" + kA},
      {"checksum changed", badChecksum, list},
      {"no line end", good.substr(0, good.size() - 1), list},
      {"trailing space", good.substr(0, good.size() - 1) + " \n", list},
      {"upper-case digest", toUpper(digest) + " " + sizeAndSum, list},
      {"short digest", digest.substr(1) + " " + sizeAndSum, list},
      {"length with a sign", digest + " +" + sizeAndSum, list},
      {"two fields", digest + " " + std::to_string(list.size()) + "\n", list},
      {"empty", "", list},
  };
  for (const auto& c : cases) EXPECT_EQ(recordedDigest(c.record, c.list), "") << c.what;

  testing::AgentSandbox sandbox;
  storeFingerprintList(list, digest);
  // Written by hand after the download: same length, other content.
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.file(names::kMalwareHashes), flipped)));
  ProtectShared s = loaded();
  EXPECT_EQ(s.digest, flippedDigest);
  EXPECT_NE(s.digest, digest);
  EXPECT_FALSE(s.fingerprints.contains(kB));
  // No record at all: the list is hashed, as before there were records.
  ASSERT_TRUE(isOk(platform::removeFile(sandbox.file(names::kMalwareHashesRecord))));
  EXPECT_EQ(loaded().digest, flippedDigest);
}

}  // namespace
}  // namespace nimbrel
