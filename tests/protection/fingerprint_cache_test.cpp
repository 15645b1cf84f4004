#include "protection/fingerprint_cache.h"

#include <gtest/gtest.h>

#include "foundation/crypto.h"
#include "foundation/paths.h"
#include "foundation/text.h"
#include "platform/files.h"
#include "protection/protect_files.h"
#include "support/test_env.h"

namespace nimbrel {
namespace {

const std::string kA = sha256Hex("1"), kB = sha256Hex("2");

std::string readText(const std::string& path) {
  auto r = platform::readFile(path);
  return r.ok() ? r.value : "(unreadable)";
}

ProtectShared loaded() {
  ProtectShared s;
  loadProtect(s);
  return s;
}

// A verified download keeps its digest beside the list, and a later start loads the digest
// that hashing the list would give: also for lists whose lines are blank or padded, where
// that is not the digest of the text as received. (Padded parts are not 64 characters long,
// so they are not fingerprints.)
TEST(FingerprintCache, StoredListLoadsWithTheDigestThatHashingGives) {
  testing::AgentSandbox sandbox;
  struct Case {
    std::string list;
    size_t entries;
  } cases[] = {{kA + "\n" + kB, 2}, {kA, 1}, {kA + "\n\n" + kB, 2}, {" " + kA + "\n" + kB + "\r", 0}, {kA + "\n  \n" + kB + " ", 1},
               {"", 0},             {"\n", 0}, {kA + "\n" + kA + "\nnot a fingerprint", 1}};
  for (const auto& c : cases) {
    storeFingerprintList(c.list, sha256Hex(c.list));
    EXPECT_EQ(readText(sandbox.file(names::kMalwareHashes)), c.list);
    const std::string record = readText(sandbox.file(names::kMalwareHashesRecord));
    EXPECT_EQ(recordedDigest(record, c.list), fingerprintListDigest(c.list)) << record;
    ProtectShared s = loaded();
    EXPECT_EQ(s.digest, fingerprintListDigest(c.list)) << c.list;
    EXPECT_EQ(s.fingerprints.size(), c.entries) << c.list;
  }
}

// The record is what a start trusts: a record that belongs to the list is taken as it is,
// without hashing the list (here one that names another digest, which hashing would not give).
TEST(FingerprintCache, AMatchingRecordSparesTheHash) {
  testing::AgentSandbox sandbox;
  const std::string list = kA + "\n" + kB, other = sha256Hex("another list");
  storeFingerprintList(list, sha256Hex(list));
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.file(names::kMalwareHashesRecord), fingerprintRecord(list, other))));
  EXPECT_EQ(loaded().digest, other);
}

// The record's form, both ways: a record an earlier start wrote must still be read, and one
// this start writes must be read by the next. Its checksum is BLAKE2b-128 of the list.
TEST(FingerprintCache, RecordIsTheDigestTheListsLengthAndItsChecksum) {
  testing::AgentSandbox sandbox;
  const std::string list = kA + "\n" + kB;  // 129 bytes
  const std::string checksum = "8f3791399d308e82a8a3469f2d0a1e41";
  storeFingerprintList(list, sha256Hex(list));
  EXPECT_EQ(readText(sandbox.file(names::kMalwareHashesRecord)),
            "882250b2f5623c0d2475e611b56e34ebe5fff3a10c448ccdfa33642639ad9a69 129 " + checksum + "\n");

  const std::string other = "b1fcd24b7e48ad0dba1ab094e2585ae4cfd08e8459d2d82839586b1e39a6ee10";
  ASSERT_TRUE(isOk(platform::writeFile(sandbox.file(names::kMalwareHashesRecord), other + " 129 " + checksum + "\n")));
  EXPECT_EQ(loaded().digest, other);
}

// A record that is damaged or belongs to other content is not trusted: the list is hashed,
// so the digest compared with the console's is always that of the list on disk.
TEST(FingerprintCache, ARecordThatDoesNotMatchIsIgnored) {
  const std::string list = kA + "\n" + kB, digest = sha256Hex(list);
  const std::string good = fingerprintRecord(list, digest);
  ASSERT_EQ(recordedDigest(good, list), digest);
  std::string flipped = list;
  flipped[70] = flipped[70] == '0' ? '1' : '0';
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
  EXPECT_EQ(s.digest, fingerprintListDigest(flipped));
  EXPECT_NE(s.digest, digest);
  EXPECT_FALSE(s.fingerprints.contains(kB));
  // No record at all: the list is hashed, as before there were records.
  ASSERT_TRUE(isOk(platform::removeFile(sandbox.file(names::kMalwareHashesRecord))));
  EXPECT_EQ(loaded().digest, fingerprintListDigest(flipped));
}

}  // namespace
}  // namespace nimbrel
