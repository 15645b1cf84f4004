# Cross-compile for Windows on ARM (aarch64) with Debian's clang 14 and lld, against the
# mingw-w64 UCRT runtime, compiler-rt builtins and a static libc++ that
# scripts/deps-windows-arm64 builds from Debian's source packages (Debian ships mingw-w64
# only for i686 and x86-64).
#
#   scripts/deps-windows-arm64            (prints the root it fills)
#   cmake --preset windows-arm64-release
#
# NIMBREL_ARM64_ROOT is the root scripts/deps-windows-arm64 fills, outside the checkout so
# that every clone and worktree shares one build of the runtime. It is taken from the cache
# variable, the environment variable, or the script's default ($XDG_CACHE_HOME or
# ~/.cache, then nimbrel/windows-arm64). Inside it:
#   sysroot/aarch64-w64-mingw32   mingw-w64 headers and CRT, libc++, libc++abi, libunwind
#   clang                         clang's resource folder: its headers and our builtins
#   deps                          libsodium and GoogleTest (NIMBREL_DEPS_PREFIX)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)

set(_nimbrel_triple aarch64-w64-mingw32)

if(NOT NIMBREL_ARM64_ROOT)
  if(DEFINED ENV{NIMBREL_ARM64_ROOT} AND NOT "$ENV{NIMBREL_ARM64_ROOT}" STREQUAL "")
    set(NIMBREL_ARM64_ROOT "$ENV{NIMBREL_ARM64_ROOT}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(NIMBREL_ARM64_ROOT "$ENV{XDG_CACHE_HOME}/nimbrel/windows-arm64")
  else()
    set(NIMBREL_ARM64_ROOT "$ENV{HOME}/.cache/nimbrel/windows-arm64")
  endif()
endif()
set(NIMBREL_ARM64_ROOT "${NIMBREL_ARM64_ROOT}" CACHE PATH
  "Root of the aarch64 Windows runtime and dependencies (scripts/deps-windows-arm64)")
if(NOT NIMBREL_DEPS_PREFIX)
  set(NIMBREL_DEPS_PREFIX "${NIMBREL_ARM64_ROOT}/deps")
endif()
set(NIMBREL_DEPS_PREFIX "${NIMBREL_DEPS_PREFIX}" CACHE PATH
  "Prefix holding the aarch64 Windows builds of our C/C++ dependencies")
# The toolchain file is read again for every try_compile project, which does not see the
# outer cache unless the variables are forwarded.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NIMBREL_ARM64_ROOT NIMBREL_DEPS_PREFIX)

set(_nimbrel_sysroot "${NIMBREL_ARM64_ROOT}/sysroot")
if(NOT EXISTS "${_nimbrel_sysroot}/${_nimbrel_triple}/lib/libc++.a")
  message(FATAL_ERROR "no aarch64 Windows runtime in ${NIMBREL_ARM64_ROOT}: run scripts/deps-windows-arm64")
endif()

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${_nimbrel_triple})
set(CMAKE_CXX_COMPILER_TARGET ${_nimbrel_triple})
# Debian puts llvm-windres only in LLVM's own folder.
find_program(NIMBREL_LLVM_WINDRES NAMES llvm-windres-14 llvm-windres HINTS /usr/lib/llvm-14/bin REQUIRED)
set(CMAKE_RC_COMPILER ${NIMBREL_LLVM_WINDRES})
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_DLLTOOL llvm-dlltool CACHE FILEPATH "")
# clang's mingw driver looks for <sysroot>/<triple>/{include,lib}.
set(CMAKE_SYSROOT "${_nimbrel_sysroot}")

# The resource folder holds clang's own headers and the compiler-rt builtins for this
# target, which Debian's clang does not ship.
set(_nimbrel_clang_flags "-resource-dir=${NIMBREL_ARM64_ROOT}/clang")
set(CMAKE_C_FLAGS_INIT "${_nimbrel_clang_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_nimbrel_clang_flags} -stdlib=libc++")
# One self-contained .exe, as the x86-64 build: compiler-rt, libc++ (with libc++abi inside)
# and libunwind linked in statically; only system DLLs are imported.
set(_nimbrel_link_flags "-fuse-ld=lld -rtlib=compiler-rt -unwindlib=libunwind -stdlib=libc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${_nimbrel_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_nimbrel_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_nimbrel_link_flags}")
set(CMAKE_RC_FLAGS_INIT "--target=${_nimbrel_triple} -I${_nimbrel_sysroot}/${_nimbrel_triple}/include")

set(_nimbrel_windows_root "${_nimbrel_sysroot}/${_nimbrel_triple}")
include("${CMAKE_CURRENT_LIST_DIR}/windows-search-paths.cmake")

# No ARM64 Wine on an x86-64 machine: the programs of this build are built and checked
# (scripts/check-pe), not run, so no CMAKE_CROSSCOMPILING_EMULATOR.
