# Cross-compile for Windows x86-64 with Debian's mingw-w64 GCC, posix-threads flavour
# (the win32 flavour has no std::thread / std::mutex in GCC 12).
#
#   cmake -S . -B build/win64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-x86_64.cmake \
#         -DNIMBREL_DEPS_PREFIX=$PWD/build/deps/mingw-x86_64
#
# NIMBREL_DEPS_PREFIX is where scripts/deps-windows installs the static libsodium and
# GoogleTest. It is taken, in this order, from the cache variable, the environment
# variable, or the default location of scripts/deps-windows inside this checkout.
#
# Debian packages: mingw-w64 g++-mingw-w64-x86-64-posix (compilers, windres, runtime),
# wine64 for running the results.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_nimbrel_triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER   ${_nimbrel_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_nimbrel_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_nimbrel_triple}-windres)
# The gcc- wrappers load GCC's LTO plugin, which plain ar and ranlib do not.
set(CMAKE_AR     ${_nimbrel_triple}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_nimbrel_triple}-gcc-ranlib-posix CACHE FILEPATH "")

# Dependency prefix. The toolchain file is read again for every try_compile project,
# which does not see the outer cache unless the variable is forwarded.
if(NOT NIMBREL_DEPS_PREFIX)
  if(DEFINED ENV{NIMBREL_DEPS_PREFIX} AND NOT "$ENV{NIMBREL_DEPS_PREFIX}" STREQUAL "")
    set(NIMBREL_DEPS_PREFIX "$ENV{NIMBREL_DEPS_PREFIX}")
  else()
    get_filename_component(NIMBREL_DEPS_PREFIX
      "${CMAKE_CURRENT_LIST_DIR}/../build/deps/mingw-x86_64" ABSOLUTE)
  endif()
endif()
set(NIMBREL_DEPS_PREFIX "${NIMBREL_DEPS_PREFIX}" CACHE PATH
  "Prefix holding the Windows builds of our C/C++ dependencies (scripts/deps-windows)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NIMBREL_DEPS_PREFIX)

set(_nimbrel_windows_root /usr/${_nimbrel_triple})
include("${CMAKE_CURRENT_LIST_DIR}/windows-search-paths.cmake")

# One self-contained .exe: libgcc, libstdc++ and winpthread linked in, so the program
# needs nothing beyond the DLLs every Windows installation has. -static makes the linker
# take lib<name>.a over lib<name>.dll.a for every -l<name>; find_library() still prefers
# .dll.a (CMake's Windows-GNU platform file sets that order after this file is read),
# so link MinGW libraries by bare name rather than through find_library().
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Lets ctest (and add_custom_command with a target as the command) run the .exe files.
get_filename_component(_nimbrel_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_nimbrel_wine_run}")
