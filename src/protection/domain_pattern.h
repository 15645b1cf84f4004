#pragma once
// Which names the block list may put into the hosts file.
#include <string_view>

namespace nimbrel {

/// The rule as a regular expression. The program never runs a regular-expression engine on it:
/// isBlockableDomain is the matcher, and a test keeps the two in agreement.
inline constexpr const char kDomainPattern[] =
    "^[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$";

/// True for a lower-case host name of two or more labels, each 1 to 63 characters of a-z, 0-9
/// and "-" that neither begins nor ends with "-". Linear in the length, no allocation.
bool isBlockableDomain(std::string_view name);

}  // namespace nimbrel
