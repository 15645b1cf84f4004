# Where a Windows cross build looks for what it links; included by both Windows toolchain
# files after they set _nimbrel_windows_root (the target's own headers and libraries) and
# NIMBREL_DEPS_PREFIX (our builds of the dependencies).
list(APPEND CMAKE_FIND_ROOT_PATH "${_nimbrel_windows_root}" "${NIMBREL_DEPS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${NIMBREL_DEPS_PREFIX}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)

# Programs run on the build machine; libraries, headers and package files must come
# from the Windows side only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise report the host's libsodium.
set(ENV{PKG_CONFIG_LIBDIR} "${NIMBREL_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
