#pragma once
// Sending one request: the hops of the platform's transport strung together, redirects
// followed here under one deadline.
#include "platform/http.h"

namespace nimbrel::platform {

/// Thread-safe; keeps connections for reuse. A time-out, before or after the status arrived,
/// is an ErrorKind::TimedOut reading "METHOD URL: timed out after N ms" on every platform; a
/// stop is an ErrorKind::Stopped reading "METHOD URL: stopped".
HttpResponse httpSend(const HttpRequest& request);

}  // namespace nimbrel::platform
