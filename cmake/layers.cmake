# The agent as one library per floor. A floor links only the floors below it, so a call
# upwards fails to link as well as failing scripts/check-layers:
#   base < platform < foundation < protection, presence < lifecycle, update < checkin < commands
# Sources are every .cpp of the floor's folder (this platform's), picked up without edits.
if(WIN32)
  set(NIMBREL_OTHER_PLATFORM "_posix\\.cpp$")
else()
  set(NIMBREL_OTHER_PLATFORM "_windows\\.cpp$")
endif()

# nimbrel_layer(TARGET FOLDER [DEPENDENCIES...])
function(nimbrel_layer name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ${NIMBREL_OTHER_PLATFORM})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARGN})
    set_property(GLOBAL APPEND PROPERTY NIMBREL_COMPILED_LAYERS ${name})
    # The floors from foundation up read JSON; the two below do not link it.
    if(folder MATCHES "^(base|platform)$")
      nimbrel_precompile(${name})
    else()
      nimbrel_precompile(${name} <nlohmann/json.hpp>)
    endif()
  else()
    add_library(${name} INTERFACE)  # headers only, for now
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

nimbrel_layer(nimbrel_base base)
get_target_property(NIMBREL_BASE_TYPE nimbrel_base TYPE)
if(NIMBREL_BASE_TYPE STREQUAL "INTERFACE_LIBRARY")
  target_include_directories(nimbrel_base INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
else()
  target_include_directories(nimbrel_base PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
endif()
nimbrel_layer(nimbrel_platform platform nimbrel_base nimbrel::sodium nimbrel::http nimbrel::system)
nimbrel_layer(nimbrel_foundation foundation nimbrel_platform nimbrel::json)
foreach(subsystem protection presence)
  nimbrel_layer(nimbrel_${subsystem} ${subsystem} nimbrel_foundation)
endforeach()
foreach(subsystem lifecycle update)
  nimbrel_layer(nimbrel_${subsystem} ${subsystem} nimbrel_protection nimbrel_presence)
endforeach()
nimbrel_layer(nimbrel_checkin checkin nimbrel_protection nimbrel_presence nimbrel_lifecycle nimbrel_update)

# The command table (src/*.cpp) on top: everything but main(), which src/entry/ adds per
# platform. Tests, tools and benchmarks link this.
file(GLOB NIMBREL_COMMAND_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
add_library(nimbrel_core STATIC ${NIMBREL_COMMAND_SOURCES})
set_property(GLOBAL APPEND PROPERTY NIMBREL_COMPILED_LAYERS nimbrel_core)
nimbrel_precompile(nimbrel_core <nlohmann/json.hpp>)
target_link_libraries(nimbrel_core PUBLIC nimbrel_checkin nimbrel_protection nimbrel_presence nimbrel_lifecycle
  nimbrel_update nimbrel_foundation nimbrel_platform nimbrel_base)

# A folder that is no floor would be left out of the build silently: stop instead.
file(GLOB_RECURSE NIMBREL_ALL_SOURCES CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER NIMBREL_ALL_SOURCES EXCLUDE REGEX
  "^((base|platform|foundation|protection|presence|lifecycle|update|checkin|entry)/|[^/]+$)")
if(NIMBREL_ALL_SOURCES)
  message(FATAL_ERROR "sources outside every floor (add the folder to cmake/layers.cmake): ${NIMBREL_ALL_SOURCES}")
endif()
