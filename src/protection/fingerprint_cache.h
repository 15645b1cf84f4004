#pragma once
// The cached fingerprint list (malware-hashes.txt) and the digest kept beside it.
//
// The digest of a list is the SHA-256 of its trimmed non-empty lines: for a quarter million
// entries that is 15 MB to hash, four times the work of building the set, at every start and
// under the protection lock. The agent hashes a list anyway when it verifies the download, so
// it writes that digest into a small record next to the list, bound to the list's exact
// content by its length and a checksum. The record is only a shortcut: a record that is missing, damaged or
// belongs to other content is ignored and the list is hashed again, so the digest loaded is
// always the one that hashing the file would give.
#include <string>
#include <string_view>

#include "protection/fingerprint_set.h"

namespace nimbrel {

/// Checksum of `bytes`: it tells a list that changed after its record was written (a crash
/// between the two writes, an edit by hand, a damaged disk). Only SYSTEM and administrators can
/// write the data folder, and they could write any list anyway.
std::string listChecksum(std::string_view bytes);

/// The record for `list` whose digest (as loadProtect computes it) is `digest`.
std::string fingerprintRecord(std::string_view list, const std::string& digest);
/// The digest in `record` when the record is well formed and belongs to exactly `list`;
/// empty otherwise.
std::string recordedDigest(std::string_view record, std::string_view list);

/// The digest of `list` as loadProtect computes it, given `listSha256`, the verified SHA-256
/// of the list text as received. They are the same unless a line is empty or has white space
/// at either end; only then is the list hashed again.
std::string loadedDigestOf(std::string_view list, const std::string& listSha256);

/// Writes the list (0600) and then its record, each whole or not at all. Errors are ignored:
/// without the file a later start has no list until the next download, without the record it
/// hashes the list.
void storeFingerprintList(const std::string& list, const std::string& listSha256);

/// Reads the cached list into `set` and `digest`. False, leaving both as they are, when there
/// is no list to read.
bool loadFingerprintList(FingerprintSet& set, std::string& digest);

}  // namespace nimbrel
