#pragma once
// What the Defender queries print, as JSON. Shared by the status and detection readers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/status.h"
#include "foundation/json.h"

namespace nimbrel {

/// Longer query output is refused unread: Defender's whole detection history is far smaller.
inline constexpr size_t kDefenderOutputLimit = 16u << 20;

/// The JSON that a query printed with ConvertTo-Json -Compress, which is one line. The runner
/// hands back standard and error output together, and PowerShell writes warnings and progress
/// records (as "#< CLIXML" blocks) there too, so the last line that begins with "{" or "[" is
/// taken; without one, the whole text. Fails on text that is not JSON or is too long.
Result<Json> defenderJson(std::string_view output);

/// The milliseconds of a date as ConvertTo-Json prints it, "/Date(1700000000000)/" (the JSON
/// text "\/Date(...)\/" reads as that); nothing for any other text.
std::optional<int64_t> dateFormMillis(std::string_view text);

}  // namespace nimbrel
