#pragma once
// The fingerprint list (malware-hashes.txt): its text, its two digests, and the record kept
// beside it.
//
// The text is the entries as the console sent them, joined with "\n", with no line end after
// the last. Two digests speak of it:
// - the console's, the SHA-256 of that text: the download is verified against it, and it is
//   the digest a freshly downloaded list is known by;
// - the one a start gives the cached file, the SHA-256 of its lines trimmed of white space,
//   the empty ones left out, joined with "\n".
// They are the same unless a line is empty or has white space at either end.
//
// Hashing the file is 15 MB for a quarter million entries, four times the work of building the
// set, at every start and under the protection lock. The agent hashes a list anyway when it
// verifies the download, so it writes that digest into a small record next to the list, bound
// to the list's exact content by its length and a checksum. The record is only a shortcut: a
// record that is missing, damaged or belongs to other content is ignored and the list is
// hashed again, so the digest loaded is always the one that hashing the file would give.
#include <string>
#include <string_view>
#include <vector>

#include "protection/fingerprint_set.h"

namespace nimbrel {

/// The text of the list of `entries`, exactly as received.
std::string fingerprintListText(const std::vector<std::string>& entries);
/// The console's digest of `entries`: lower-case hexadecimal SHA-256 of fingerprintListText.
std::string receivedListDigest(const std::vector<std::string>& entries);

/// The entries trimmed of white space (space, tab, CR, LF, VT, FF), without those that are then
/// empty.
std::vector<std::string> nonEmpty(const std::vector<std::string>& entries);
/// The digest a start gives the list `text`: lower-case hexadecimal SHA-256 of nonEmpty of its
/// lines joined with "\n".
std::string fingerprintListDigest(std::string_view text);
/// fingerprintListDigest of `list`, given `listSha256`, the verified SHA-256 of the list text as
/// received; the list is hashed again only when the two can differ.
std::string loadedDigestOf(std::string_view list, const std::string& listSha256);

/// Checksum of `bytes`: it tells a list that changed after its record was written (a crash
/// between the two writes, an edit by hand, a damaged disk). Only SYSTEM and administrators can
/// write the data folder, and they could write any list anyway.
std::string listChecksum(std::string_view bytes);
/// The record for `list` whose loaded digest is `digest`: "<digest> <length> <checksum>\n".
std::string fingerprintRecord(std::string_view list, const std::string& digest);
/// The digest in `record` when the record is well formed and belongs to exactly `list`;
/// empty otherwise.
std::string recordedDigest(std::string_view record, std::string_view list);

/// Writes the list (0600) and then its record, each whole or not at all. Errors are ignored:
/// without the file a later start has no list until the next download, without the record it
/// hashes the list.
void storeFingerprintList(const std::string& list, const std::string& listSha256);
/// Reads the cached list into `set` and `digest`. False, leaving both as they are, when there
/// is no list to read.
bool loadFingerprintList(FingerprintSet& set, std::string& digest);

}  // namespace nimbrel
