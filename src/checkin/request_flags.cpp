/*
 * Keeps one set of requests for the whole process, created on first use.
 */
#include "checkin/request_flags.h"

namespace nimbrel {

RequestFlags& requestFlags() {
  static RequestFlags flags;
  return flags;
}

}  // namespace nimbrel
