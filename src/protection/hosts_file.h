#pragma once
// The block list's managed section in the hosts file: every blocked name mapped to 0.0.0.0
// between two marker lines at the end of the file.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "foundation/config.h"

namespace nimbrel {

inline constexpr const char kBlockBeginMarker[] = "# >>> Nimbrel block list (managed, do not edit) >>>";
inline constexpr const char kBlockEndMarker[] = "# <<< Nimbrel block list <<<";
/// Once more entry lines than this have been produced no further domain is taken; the domain
/// taken at the limit still adds both its lines, so a section ends at most two lines above it.
inline constexpr size_t kMaxEntryLines = 100000;
/// A hosts file above this size is refused rather than read: even the largest section this
/// program writes is far below it, so such a file is not one to rewrite.
inline constexpr uint64_t kMaxHostsFileBytes = 256u << 20;

/// The domains a managed section takes, in list order, with the number of entry lines they
/// make. Names the list already holds in final form are not copied: they point into the list
/// given to buildBlockEntries, which must outlive this value.
struct BlockEntries {
  std::vector<std::string_view> names;
  size_t lineCount = 0;  ///< one per name, two unless it begins with "www."
  size_t domainCount() const { return names.size(); }

  BlockEntries() = default;
  BlockEntries(BlockEntries&&) = default;
  BlockEntries& operator=(BlockEntries&&) = default;
  BlockEntries(const BlockEntries&) = delete;
  BlockEntries& operator=(const BlockEntries&) = delete;

  /// Names that had to be trimmed or lower-cased; a deque keeps them in place as it grows.
  std::deque<std::string> owned;
};

/// The server's host name as the block list leaves it out: the host of `server` without port
/// and brackets, in lower case; empty when the address does not parse.
std::string serverHostName(const std::string& server);

/// Trims each entry (Unicode white space), lower-cases it, and takes it unless it fails the
/// domain pattern, equals `serverHost` or "localhost", was taken before, or the line limit is
/// passed. One line per taken domain, plus its "www." variant unless it begins with "www.".
BlockEntries buildBlockEntries(const std::vector<std::string>& domains, std::string_view serverHost);
/// The names would point into a list that is gone at the end of the statement.
BlockEntries buildBlockEntries(std::vector<std::string>&& domains, std::string_view serverHost) = delete;

/// The entry lines, "0.0.0.0 a.example\n0.0.0.0 www.a.example\n...", each ending in "\n".
std::string entryLines(const BlockEntries& entries);

/// The hosts file text with the old managed section (the stretch from the first begin marker
/// to the first end marker, when that one comes later) and the blank lines around it removed,
/// trailing line ends cut to one, and a new section at the end when there are entries. The
/// text keeps CR LF line ends when `current` contains CR LF anywhere, LF otherwise.
std::string rewriteHostsText(std::string_view current, const BlockEntries& entries);

/// Brings the hosts file at hostsPath() to the list: a missing file counts as empty; the file
/// is replaced (through a temporary file and a rename, keeping its permission bits) only when
/// its content changes, and then the DNS cache is flushed. Sets config.blockedDomains on
/// success; a read or write error is returned unchanged and leaves it alone.
Status applyHosts(Config& config, const std::vector<std::string>& domains);

}  // namespace nimbrel
