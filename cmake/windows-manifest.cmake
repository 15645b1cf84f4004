# The application manifest names the processor its program is built for. Windows reads it to
# build the program's activation context, and a manifest that names another architecture than
# the PE header is wrong at best and a side-by-side configuration error at worst, so each
# build writes its own and scripts/check-pe compares the two in every program.
#
#   nimbrel_manifest_architecture(PROCESSOR OUT_VAR)
#     PROCESSOR: CMAKE_SYSTEM_PROCESSOR of the build (x86_64/AMD64 or ARM64/aarch64)
function(nimbrel_manifest_architecture processor out_var)
  if(processor MATCHES "^(x86_64|AMD64|amd64)$")
    set(${out_var} amd64 PARENT_SCOPE)
  elseif(processor MATCHES "^(ARM64|aarch64|arm64)$")
    set(${out_var} arm64 PARENT_SCOPE)
  else()
    message(FATAL_ERROR "no Windows manifest architecture for the processor '${processor}'")
  endif()
endfunction()
