/*
 * Fetches a signed offer, builds the text its signature covers, and downloads a file under a
 * temporary name until its digest matches. During httpSend the response body flows into a
 * FileSink, which hashes and appends each piece. Afterwards downloadVerified checks transport,
 * status, file creation, body, digest and rename in that order, and the first failure names the
 * DownloadStep returned. Checking the signature is not part of downloadVerified: it compares only
 * with the digest it is given, so callers must verify the offer first.
 */
#include "foundation/signed_download.h"

#include <atomic>
#include <optional>
#include <utility>

#include "foundation/api_client.h"
#include "foundation/crypto.h"
#include "foundation/json.h"
#include "platform/host.h"
#include "platform/http.h"
#include "platform/http_send.h"
#include "platform/path_text.h"
#include "platform/user_file.h"

namespace nimbrel {
namespace {

// Zero or less means no override, so downloadTimeLimit falls back to kDownloadTimeLimit.
std::atomic<long long> timeLimitOverrideMs{0};

/// The file of one download: created when a 200 answer begins, fed and hashed piece by piece.
class FileSink : public platform::HttpBodySink {
 public:
  FileSink(std::string target, unsigned mode) : target_(std::move(target)), mode_(mode) {}

  bool wants(int status) override {
    // The body of any other answer, such as a 404 page, must never create a file.
    if (status != 200) return false;
    begin();
    // True even when begin failed: the error is kept in created_, and write and downloadVerified
    // return it.
    return true;
  }

  Status write(const char* data, size_t size) override {
    if (!created_.ok()) return created_;
    digest_.update(data, size);
    return file_->append(std::string(data, size));
  }

  /// Creates the file now if no 200 answer began it (an empty body).
  void begin() {
    // May be called twice, by wants and again after the transfer: an existing file is kept and a
    // failed creation is not retried.
    if (file_ || !created_.ok()) return;
    auto folder = platform::UserFolder::open(platform::dirName(target_));
    // Opens the target's own folder, because renameTo later gives only a base name and so stays
    // within that folder.
    if (!folder.ok()) {
      created_ = folder.status;
      return;
    }
    auto file = folder.value.createTemporary(platform::baseName(target_), mode_);
    if (!file.ok()) {
      created_ = file.status;
      return;
    }
    file_.emplace(std::move(file.value));
  }

  const Status& created() const { return created_; }
  platform::UserFile& file() { return *file_; }
  std::string hexDigest() { return hexOf(digest_.finish()); }

  /// Deletes the partial file; what it was is of no use to anyone.
  void discard() {
    if (!file_) return;
    file_->remove().ignore();  // a leftover has an unguessable name no one runs; nothing better to do
    file_.reset();
  }
  void close() { file_.reset(); }

 private:
  std::string target_;
  unsigned mode_;
  Status created_;
  std::optional<platform::UserFile> file_;
  Sha256 digest_;
};

}  // namespace

Result<SignedOffer> fetchOffer(const Config& config, const std::string& path, const platform::StopRequested& stop) {
  Json json;
  CallResult result = call(config, "GET", path, std::nullopt, &json, true, stop);
  if (!result.status.ok()) return result.status.error();
  SignedOffer offer;
  JsonFields fields(json);
  fields.text("version", offer.version)
      .integer("build", offer.build)
      .text("file", offer.file)
      .text("sha256", offer.sha256)
      .text("sig", offer.sig);
  if (!fields.error().ok()) return fields.error().error();
  return offer;
}

std::string offerSignedText(const std::string& kind, const SignedOffer& offer) {
  return kind + "|windows/" + platform::buildArchitecture() + "|" + offer.version + "|" + std::to_string(offer.build) +
         "|" + offer.sha256;
}

std::string downloadAddress(const std::string& server, const std::string& file) {
  std::string base = server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/downloads/" + file;
}

std::chrono::milliseconds downloadTimeLimit() {
  const long long ms = timeLimitOverrideMs.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(kDownloadTimeLimit);
}

void setDownloadTimeLimitForTesting(std::chrono::milliseconds limit) { timeLimitOverrideMs = limit.count(); }

DownloadOutcome downloadVerified(const std::string& url, const std::string& sha256, const std::string& target,
                                 unsigned mode, const std::function<void()>& freeTarget,
                                 const platform::StopRequested& stop) {
  FileSink sink(target, mode);
  platform::HttpRequest request;
  request.stopRequested = stop;
  request.method = "GET";
  request.url = url;
  request.timeout = downloadTimeLimit();
  request.maxBody = kDownloadLimitBytes;
  request.sink = &sink;
  platform::HttpResponse response = platform::httpSend(request);

  if (!response.transport.ok()) return {DownloadStep::Fetch, response.transport};
  if (response.status != 200) return {DownloadStep::Fetch, Error("download failed: " + response.statusLine)};
  // From here on file() may be dereferenced, provided created() is ok. An empty 200 body still has
  // to pass the digest check below.
  sink.begin();
  if (!sink.created().ok()) return {DownloadStep::Create, sink.created()};
  // A body error comes first, since flushing an incomplete file would gain nothing and could hide
  // the cause.
  Status copied = response.bodyError;
  if (copied.ok()) copied = sink.file().flush();
  if (!copied.ok()) {
    sink.discard();
    return {DownloadStep::Copy, copied};
  }
  // Compared as plain text: a digest sent in upper case is refused even when the bytes are right.
  if (sink.hexDigest() != sha256) {
    sink.discard();
    return {DownloadStep::Digest, Error("downloaded file does not match its signed checksum")};
  }
  Status placed = sink.file().renameTo(platform::baseName(target));
  // Without freeTarget the first failure is final; with it, only the result of the second rename
  // counts.
  if (!placed.ok() && freeTarget) {
    freeTarget();
    placed = sink.file().renameTo(platform::baseName(target));
  }
  if (!placed.ok()) {
    sink.discard();
    return {DownloadStep::Place, placed};
  }
  // Only closes the handle; discard would ask for removal of the file just put in place.
  sink.close();
  return {};
}

}  // namespace nimbrel
