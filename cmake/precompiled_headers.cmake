# Most of a file's compile time goes on reading the same headers: the standard library's,
# nlohmann/json's and GoogleTest's. Each target reads them once, into a precompiled header,
# and every one of its files starts from that. NIMBREL_PCH=OFF compiles every file on its
# own again, which shows a file that leans on an include it does not write.
option(NIMBREL_PCH "precompile the common headers once per target" ON)

set(NIMBREL_PCH_STANDARD <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <functional>
  <map> <memory> <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)

# nimbrel_precompile(TARGET [HEADER...]): the standard headers above and the given ones.
function(nimbrel_precompile target)
  if(NIMBREL_PCH)
    target_precompile_headers(${target} PRIVATE ${NIMBREL_PCH_STANDARD} ${ARGN})
  endif()
endfunction()

# A file that asks for feature macros before its first include must not start from the
# precompiled headers, which have already read <ctime> and the rest without them.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/civil_time.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
