# The identity of a build: the version and a digest of the code the build
# compiles (every file under src/ and cmake/ but the Markdown pages, and the
# top CMakeLists.txt) and of how it compiles it (compiler, build type,
# flags, Qt). The preferences window carries it compiled in, every pane
# plug-in in its metadata, and the window loads only the panes of its own
# identity: a package installed over a running program brings panes built
# from other code. Worked out at every build, not kept from the configure
# step, so a build folder that builds changed code gets a new identity; the
# same code built the same way always gets the same one.
#
# Included from the top folder: `orvix_build_identity_target()` makes the
# target `orvix_build_identity`, which writes (only when it changed)
#   ${ORVIX_BUILD_IDENTITY_DIR}/identity.txt           the identity alone
#   ${ORVIX_BUILD_IDENTITY_DIR}/orvix_build_identity.h  #define ORVIX_BUILD_IDENTITY "<identity>"
#
# Run as a script (cmake -P), with MODE:
#   identity   -DSOURCE_DIR -DVERSION -DCONFIGURATION -DOUTPUT_DIR
#   metadata   -DTEMPLATE -DOUTPUT -DIDENTITY_FILE [-DIDENTITY]: a pane's
#              metadata with "OrvixBuildIdentity" added (IDENTITY stands in
#              for the file's, for test panes of another build)

set(ORVIX_BUILD_IDENTITY_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Writes `content` to `path` unless the file holds it already, so that
# what depends on the file is rebuilt only when it changed.
function(_orvix_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(MODE STREQUAL "identity")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
         "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/cmake/*")
    list(FILTER files EXCLUDE REGEX "\\.md$")
    list(APPEND files CMakeLists.txt)
    list(SORT files)
    set(listing "${CONFIGURATION}\n")
    foreach(file IN LISTS files)
      file(SHA256 "${SOURCE_DIR}/${file}" digest)
      string(APPEND listing "${file} ${digest}\n")
    endforeach()
    string(SHA256 digest "${listing}")
    string(SUBSTRING "${digest}" 0 16 digest)
    set(identity "${VERSION}+${digest}")
    file(MAKE_DIRECTORY "${OUTPUT_DIR}")
    _orvix_write_if_changed("${OUTPUT_DIR}/identity.txt" "${identity}\n")
    _orvix_write_if_changed("${OUTPUT_DIR}/orvix_build_identity.h"
      "// Written by the build (cmake/OrvixBuildIdentity.cmake).\n#pragma once\n#define ORVIX_BUILD_IDENTITY \"${identity}\"\n")
  elseif(MODE STREQUAL "metadata")
    if(NOT IDENTITY)
      file(STRINGS "${IDENTITY_FILE}" IDENTITY LIMIT_COUNT 1)
    endif()
    file(READ "${TEMPLATE}" metadata)
    string(JSON metadata SET "${metadata}" OrvixBuildIdentity "\"${IDENTITY}\"")
    _orvix_write_if_changed("${OUTPUT}" "${metadata}\n")
  else()
    message(FATAL_ERROR "OrvixBuildIdentity.cmake: unknown MODE '${MODE}'")
  endif()
  return()
endif()

set(ORVIX_BUILD_IDENTITY_DIR "${CMAKE_BINARY_DIR}/build-identity")
set(ORVIX_BUILD_IDENTITY_FILE "${ORVIX_BUILD_IDENTITY_DIR}/identity.txt")

function(orvix_build_identity_target)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(configuration "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} ${CMAKE_BUILD_TYPE} \
${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}} Qt ${Qt6_VERSION}")
  add_custom_target(orvix_build_identity ALL
    COMMAND ${CMAKE_COMMAND} -DMODE=identity "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DVERSION=${PROJECT_VERSION}"
            "-DCONFIGURATION=${configuration}" "-DOUTPUT_DIR=${ORVIX_BUILD_IDENTITY_DIR}"
            -P "${ORVIX_BUILD_IDENTITY_SCRIPT}"
    BYPRODUCTS "${ORVIX_BUILD_IDENTITY_FILE}" "${ORVIX_BUILD_IDENTITY_DIR}/orvix_build_identity.h"
    COMMENT "Working out the build identity"
    VERBATIM)
endfunction()
