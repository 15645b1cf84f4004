# What leaves the Windows build for customers: the program signed with Authenticode and,
# the installer package of its architecture (packaging/nimbrel-agent.wxs) holding the signed
# program, signed too. Without a certificate of its own the build makes a self-signed test certificate
# in <build>/signing; the real certificate and key stay outside the repository and come in as
# these settings (their defaults are the environment variables of the same names).
option(NIMBREL_SIGN "sign nimbrel-agent.exe, nimbrel-installer.exe and the package with osslsigncode" ON)
set(NIMBREL_SIGN_CERT "$ENV{NIMBREL_SIGN_CERT}" CACHE FILEPATH
  "code-signing certificate (PEM/DER with its chain, or .pfx/.p12); empty: a test certificate in the build tree")
set(NIMBREL_SIGN_KEY "$ENV{NIMBREL_SIGN_KEY}" CACHE FILEPATH "private key of NIMBREL_SIGN_CERT")
set(NIMBREL_SIGN_PASSWORD_FILE "$ENV{NIMBREL_SIGN_PASSWORD_FILE}" CACHE FILEPATH
  "file holding the key's password, if it has one")
set(NIMBREL_SIGN_TIMESTAMP_URL "$ENV{NIMBREL_SIGN_TIMESTAMP_URL}" CACHE STRING
  "RFC 3161 time-stamp server; empty: signatures without timestamp")
option(NIMBREL_MSI "build the installer package nimbrel-agent.msi with wixl" ON)

set(NIMBREL_SIGN_COMMAND "")
if(NIMBREL_SIGN)
  set(NIMBREL_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-programs --test-cert-dir ${CMAKE_BINARY_DIR}/signing
    --name "Nimbrel Agent" --url ${NIMBREL_PRODUCT_URL})
  # Custom commands drop empty arguments, so only settings that are given become options.
  foreach(setting cert:NIMBREL_SIGN_CERT key:NIMBREL_SIGN_KEY password-file:NIMBREL_SIGN_PASSWORD_FILE
          timestamp:NIMBREL_SIGN_TIMESTAMP_URL)
    string(REPLACE ":" ";" pair ${setting})
    list(GET pair 0 option_name)
    list(GET pair 1 variable)
    if(NOT "${${variable}}" STREQUAL "")
      list(APPEND NIMBREL_SIGN_COMMAND --${option_name} ${${variable}})
    endif()
  endforeach()
  foreach(program IN ITEMS nimbrel-agent nimbrel-installer)
    add_custom_command(TARGET ${program} POST_BUILD
      COMMAND ${NIMBREL_SIGN_COMMAND} $<TARGET_FILE:${program}>
      VERBATIM)
  endforeach()
endif()

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(NIMBREL_MSI_ARCH x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "ARM64|aarch64")
  set(NIMBREL_MSI_ARCH arm64)
endif()
if(NIMBREL_MSI AND NIMBREL_MSI_ARCH)
  set(NIMBREL_MSI_FILE ${CMAKE_BINARY_DIR}/nimbrel-agent.msi)
  set(sign_msi "")
  if(NIMBREL_SIGN)
    set(sign_msi COMMAND ${NIMBREL_SIGN_COMMAND} ${NIMBREL_MSI_FILE})
  endif()
  add_custom_command(OUTPUT ${NIMBREL_MSI_FILE}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-msi --exe $<TARGET_FILE:nimbrel-agent> --out ${NIMBREL_MSI_FILE}
      --arch ${NIMBREL_MSI_ARCH} --build ${NIMBREL_BUILD_NUMBER} --version ${PROJECT_VERSION} --product-url ${NIMBREL_PRODUCT_URL}
      --support-email ${NIMBREL_SUPPORT_EMAIL}
    ${sign_msi}
    DEPENDS nimbrel-agent ${CMAKE_SOURCE_DIR}/packaging/nimbrel-agent.wxs ${CMAKE_SOURCE_DIR}/scripts/build-msi
      ${CMAKE_SOURCE_DIR}/scripts/sign-programs
    COMMENT "Building the installer package nimbrel-agent.msi"
    VERBATIM)
  add_custom_target(nimbrel-agent-msi ALL DEPENDS ${NIMBREL_MSI_FILE})
endif()
