#pragma once
// The check-in's delivery of what users and the guard leave in the data folder: the status
// icon's reply files and the guard's tamper notes. Both folders can be written by others, so
// every file is opened through the checked handle and read with a limit.
#include <cstddef>
#include <cstdint>

#include "foundation/config.h"
#include "platform/stop_token.h"

namespace nimbrel {

/// Reply files larger than this are unreadable (a reply is a few dozen bytes).
constexpr uint64_t kReplyFileLimit = 64 * 1024;
/// At most this many reply files per check-in, oldest names first; the rest wait for the next,
/// so a flood of files cannot delay the check-in's commands.
constexpr size_t kRepliesPerCheckin = 50;
/// tamper.txt larger than this is unreadable (a note is one short line every few minutes).
constexpr uint64_t kTamperFileLimit = 1024 * 1024;

/// Reports each reply in `replies` as a command result and deletes the file, in every case.
/// An entry that is not a plain file with one link is removed (the entry itself, never what it
/// points to) with a log line; a folder entry is left alone and not counted.
void deliverReplies(const Config& config, const platform::StopRequested& stop = {});
/// Sends tamper.txt when it is not empty and deletes it once sent. A tamper.txt that is not a
/// plain file with one link, or is larger than the limit, is removed with a log line (else no
/// note could ever be written or sent again).
void deliverTamperNotes(const Config& config, const platform::StopRequested& stop = {});

}  // namespace nimbrel
