/*
 * Puts a new file at a path in two renames, parking the current one first, and reports which of
 * the two failed.
 */
#include <windows.h>

#include "platform/program_swap.h"
#include "platform/wide_windows.h"
#include "platform/win32_error_windows.h"

namespace nimbrel::platform {
namespace {

Error renameError(const std::string& from, const std::string& to, DWORD code) {
  return win32Error("rename " + from + " " + to, code);
}

}  // namespace

SwapOutcome swapInFile(const std::string& path, const std::string& replacement, const std::string& parked) {
  const std::wstring p = widen(path), r = widen(replacement), k = widen(parked);
  // Without MOVEFILE_REPLACE_EXISTING this fails when `parked` already exists; nothing has moved
  // by then.
  if (!MoveFileExW(p.c_str(), k.c_str(), MOVEFILE_WRITE_THROUGH))
    return {SwapStep::Park, renameError(path, parked, GetLastError())};
  if (!MoveFileExW(r.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Taken before the move back, which may overwrite the last error.
    const DWORD code = GetLastError();
    MoveFileExW(k.c_str(), p.c_str(), MOVEFILE_WRITE_THROUGH);  // its failure leaves nothing better to try
    return {SwapStep::Move, renameError(replacement, path, code)};
  }
  return {};
}

}  // namespace nimbrel::platform
