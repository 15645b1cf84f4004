#pragma once
#include <string>

namespace nimbrel::platform {

/// The standard reason phrase of a status code ("Bad Gateway"), for answers that carry none.
std::string standardReasonPhrase(int status);

}  // namespace nimbrel::platform
