# Imported targets for what the agent links: nimbrel::sodium, nimbrel::json, nimbrel::http,
# nimbrel::system. On Windows the C libraries come from scripts/deps-windows (NIMBREL_DEPS_PREFIX).
find_package(nlohmann_json 3.10 QUIET)
add_library(nimbrel_json INTERFACE)
if(nlohmann_json_FOUND)
  target_link_libraries(nimbrel_json INTERFACE nlohmann_json::nlohmann_json)
else()
  # The cross build sees only its own sysroot; the header-only library is the host's, taken
  # alone so that no other host header leaks into the Windows build.
  find_path(NLOHMANN_HOST_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host-headers)
  file(CREATE_LINK ${NLOHMANN_HOST_DIR}/nlohmann ${CMAKE_BINARY_DIR}/host-headers/nlohmann SYMBOLIC)
  target_include_directories(nimbrel_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/host-headers)
endif()
target_compile_definitions(nimbrel_json INTERFACE JSON_USE_IMPLICIT_CONVERSIONS=0)
add_library(nimbrel::json ALIAS nimbrel_json)

add_library(nimbrel_sodium INTERFACE)
add_library(nimbrel_http INTERFACE)
add_library(nimbrel_system INTERFACE)
if(WIN32)
  find_path(SODIUM_INCLUDE_DIR sodium.h REQUIRED)
  find_library(SODIUM_LIBRARY NAMES libsodium.a sodium REQUIRED)
  target_include_directories(nimbrel_sodium INTERFACE ${SODIUM_INCLUDE_DIR})
  target_link_libraries(nimbrel_sodium INTERFACE ${SODIUM_LIBRARY})
  target_compile_definitions(nimbrel_sodium INTERFACE SODIUM_STATIC=1)
  # winhttp.dll is not a KnownDLL: imported the usual way, a copy beside the program (say, in
  # Downloads) would be loaded instead of the system's. Delay-loaded, it is loaded at the
  # first call, after the entry point has limited the DLL search to the system folder.
  set(NIMBREL_WINHTTP_DELAYLIB ${CMAKE_BINARY_DIR}/delayimp/libwinhttp-delay.a)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # llvm-dlltool makes only ordinary import libraries; lld turns the imports of one DLL
    # into delay-loaded ones (--delayload), and the mingw-w64 CRT's libdelayimp resolves them.
    find_program(NIMBREL_DLLTOOL NAMES ${CMAKE_DLLTOOL} llvm-dlltool REQUIRED)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "ARM64|aarch64")
      set(NIMBREL_DLLTOOL_MACHINE arm64)
    else()
      set(NIMBREL_DLLTOOL_MACHINE i386:x86-64)
    endif()
    set(NIMBREL_DLLTOOL_ARGS -m ${NIMBREL_DLLTOOL_MACHINE} -d ${CMAKE_SOURCE_DIR}/cmake/winhttp.def
      -D winhttp.dll -l ${NIMBREL_WINHTTP_DELAYLIB})
    target_link_options(nimbrel_http INTERFACE -Wl,--delayload=winhttp.dll)
    target_link_libraries(nimbrel_http INTERFACE delayimp)
  else()
    get_filename_component(NIMBREL_TOOL_DIR ${CMAKE_CXX_COMPILER} DIRECTORY)
    string(REGEX REPLACE "g\\+\\+(-posix)?$" "dlltool" NIMBREL_DLLTOOL_NAME ${CMAKE_CXX_COMPILER})
    find_program(NIMBREL_DLLTOOL NAMES ${NIMBREL_DLLTOOL_NAME} ${CMAKE_DLLTOOL} HINTS ${NIMBREL_TOOL_DIR})
    if(NOT NIMBREL_DLLTOOL)
      message(FATAL_ERROR "dlltool not found beside ${CMAKE_CXX_COMPILER}: needed to delay-load winhttp.dll")
    endif()
    set(NIMBREL_DLLTOOL_ARGS --input-def ${CMAKE_SOURCE_DIR}/cmake/winhttp.def
      --dllname winhttp.dll --output-delaylib ${NIMBREL_WINHTTP_DELAYLIB})
  endif()
  add_custom_command(OUTPUT ${NIMBREL_WINHTTP_DELAYLIB}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delayimp
    COMMAND ${NIMBREL_DLLTOOL} ${NIMBREL_DLLTOOL_ARGS}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/winhttp.def
    COMMENT "delay-load import library for winhttp.dll")
  add_custom_target(nimbrel_winhttp_delaylib DEPENDS ${NIMBREL_WINHTTP_DELAYLIB})
  add_dependencies(nimbrel_http nimbrel_winhttp_delaylib)
  target_link_libraries(nimbrel_http INTERFACE ${NIMBREL_WINHTTP_DELAYLIB})
  target_compile_definitions(nimbrel_system INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0603)
  target_link_libraries(nimbrel_system INTERFACE ws2_32 iphlpapi psapi shell32 ole32 uuid)
  target_link_options(nimbrel_system INTERFACE -static)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  target_link_libraries(nimbrel_sodium INTERFACE PkgConfig::SODIUM)
  find_package(CURL REQUIRED)
  target_link_libraries(nimbrel_http INTERFACE CURL::libcurl)
  find_package(Threads REQUIRED)
  target_link_libraries(nimbrel_system INTERFACE Threads::Threads)
endif()
add_library(nimbrel::sodium ALIAS nimbrel_sodium)
add_library(nimbrel::http ALIAS nimbrel_http)
add_library(nimbrel::system ALIAS nimbrel_system)
