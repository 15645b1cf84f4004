# What leaves the Windows build for customers: the program signed with Authenticode and,
# the installer package of its architecture (packaging/nimbrel-agent.wxs) holding the signed
# program, signed too. Without a certificate of its own the build makes a self-signed test certificate
# in <build>/signing; the real certificate and key stay outside the repository and come in as
# these settings (their defaults are the environment variables of the same names).
option(NIMBREL_SIGN "sign nimbrel-agent.exe, nimbrel-installer.exe, nimbrel-tray.exe and the package with osslsigncode" ON)
set(NIMBREL_SIGN_CERT "$ENV{NIMBREL_SIGN_CERT}" CACHE FILEPATH
  "code-signing certificate (PEM/DER with its chain, or .pfx/.p12); empty: a test certificate in the build tree")
set(NIMBREL_SIGN_KEY "$ENV{NIMBREL_SIGN_KEY}" CACHE FILEPATH "private key of NIMBREL_SIGN_CERT")
set(NIMBREL_SIGN_PASSWORD_FILE "$ENV{NIMBREL_SIGN_PASSWORD_FILE}" CACHE FILEPATH
  "file holding the key's password, if it has one")
set(NIMBREL_SIGN_TIMESTAMP_URL "$ENV{NIMBREL_SIGN_TIMESTAMP_URL}" CACHE STRING
  "RFC 3161 time-stamp server; empty: signatures without timestamp")
option(NIMBREL_MSI "build the installer package nimbrel-agent.msi with wixl" ON)
option(NIMBREL_RELEASE_SIGNING
  "a build for customers: refuse to configure without a real certificate and an RFC 3161 time-stamp server" OFF)

# A release build must never fall back to the test certificate, and its signatures must carry
# a timestamp so that they stay valid after the certificate expires. The test fallback is
# silent on purpose (every developer build and the test command use it), so a release asks
# for the opposite explicitly.
if(NIMBREL_RELEASE_SIGNING)
  set(refusals "")
  if(NOT NIMBREL_SIGN)
    list(APPEND refusals "NIMBREL_SIGN is OFF: a release is signed")
  endif()
  if(NIMBREL_SIGN_CERT STREQUAL "")
    list(APPEND refusals "no code-signing certificate: set NIMBREL_SIGN_CERT (and NIMBREL_SIGN_KEY unless it is a .pfx/.p12)")
  elseif(NOT EXISTS "${NIMBREL_SIGN_CERT}")
    list(APPEND refusals "the certificate NIMBREL_SIGN_CERT=${NIMBREL_SIGN_CERT} does not exist")
  else()
    if(NOT NIMBREL_SIGN_CERT MATCHES "\\.([pP][fF][xX]|[pP]12)$")
      if(NIMBREL_SIGN_KEY STREQUAL "")
        list(APPEND refusals "no private key: set NIMBREL_SIGN_KEY for ${NIMBREL_SIGN_CERT}")
      elseif(NOT EXISTS "${NIMBREL_SIGN_KEY}")
        list(APPEND refusals "the key NIMBREL_SIGN_KEY=${NIMBREL_SIGN_KEY} does not exist")
      endif()
      # A PEM or DER certificate is read here: a self-signed one (the test certificate, or
      # any other) would give customers a signature that no computer trusts. A .pfx needs its
      # password and is left to the signing step.
      find_program(NIMBREL_OPENSSL openssl)
      if(NIMBREL_OPENSSL)
        foreach(form PEM DER)
          execute_process(COMMAND ${NIMBREL_OPENSSL} x509 -inform ${form} -in ${NIMBREL_SIGN_CERT} -noout
                            -subject -issuer -nameopt RFC2253
                          OUTPUT_VARIABLE names RESULT_VARIABLE read_failed ERROR_QUIET TIMEOUT 30)
          if(NOT read_failed)
            break()
          endif()
        endforeach()
        if(read_failed)
          list(APPEND refusals "openssl cannot read the certificate ${NIMBREL_SIGN_CERT} (PEM or DER)")
        elseif(names MATCHES "subject=([^\n]*)\nissuer=([^\n]*)")
          if(CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2)
            list(APPEND refusals "the certificate ${NIMBREL_SIGN_CERT} is self-signed (${CMAKE_MATCH_1}); a release needs one issued by a code-signing authority")
          endif()
        endif()
      endif()
    endif()
  endif()
  if(NOT NIMBREL_SIGN_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
    list(APPEND refusals "no RFC 3161 time-stamp server: set NIMBREL_SIGN_TIMESTAMP_URL to its http:// or https:// address")
  endif()
  if(refusals)
    list(JOIN refusals "\n  - " text)
    message(FATAL_ERROR "NIMBREL_RELEASE_SIGNING is ON, and this build cannot be signed for release:\n  - ${text}\n"
      "Without NIMBREL_RELEASE_SIGNING the build signs with a self-signed test certificate and no timestamp, for tests only.")
  endif()
endif()

set(NIMBREL_SIGN_COMMAND "")
if(NIMBREL_SIGN)
  if(NIMBREL_RELEASE_SIGNING)
    # sign-programs holds a release to the same rule itself, wherever it is started from.
    set(NIMBREL_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-programs --release
      --name "Nimbrel Agent" --url ${NIMBREL_PRODUCT_URL})
  else()
    set(NIMBREL_SIGN_COMMAND ${CMAKE_SOURCE_DIR}/scripts/sign-programs --test-cert-dir ${CMAKE_BINARY_DIR}/signing
      --name "Nimbrel Agent" --url ${NIMBREL_PRODUCT_URL})
  endif()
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
  foreach(program IN ITEMS nimbrel-agent nimbrel-installer nimbrel-tray)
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
