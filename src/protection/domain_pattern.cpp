/*
 * Checks a host name label by label in one pass, stopping at the first label that breaks the rule.
 */
#include "protection/domain_pattern.h"

namespace nimbrel {
namespace {

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool isBlockableDomain(std::string_view name) {
  size_t labels = 0;
  size_t start = 0;
  for (;;) {
    size_t dot = name.find('.', start);
    size_t end = dot == std::string_view::npos ? name.size() : dot;
    size_t length = end - start;
    // Rejecting empty labels here keeps the index end - 1 below valid; it also refuses "a..com",
    // ".com" and the trailing dot of "a.com.".
    if (length == 0 || length > 63) return false;
    if (!isLetterOrDigit(name[start]) || !isLetterOrDigit(name[end - 1])) return false;
    for (size_t i = start + 1; i + 1 < end; ++i) {
      if (!isLetterOrDigit(name[i]) && name[i] != '-') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return labels >= 2;
}

}  // namespace nimbrel
