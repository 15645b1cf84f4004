#pragma once
// Texts on their way to the shell and the message boxes, which take UTF-16 in fields of a
// fixed number of units.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

/// The text as UTF-16 for a system call; nothing when it holds a NUL character, which the
/// system would take for its end. Invalid UTF-8 becomes U+FFFD.
std::optional<std::u16string> u16(std::string_view text);

/// At most `units` UTF-16 units. A surrogate pair that the cut would split is left out
/// whole: half a character would show as a box.
std::u16string cutUnits(std::u16string text, size_t units);

/// Field sizes of the notification-area icon, without the terminating zero.
inline constexpr size_t kTooltipUnits = 127;
inline constexpr size_t kBalloonTitleUnits = 63;
inline constexpr size_t kBalloonMessageUnits = 255;

}  // namespace nimbrel
