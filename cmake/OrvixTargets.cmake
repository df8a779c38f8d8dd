# Helpers that keep one folder = one library, with tests and micro-benchmarks
# beside the code.

# Environment every test and benchmark runs under: fixed time zone, locale
# and fonts (cmake/test-fonts.conf.in), so results do not depend on the
# machine.
configure_file(${CMAKE_CURRENT_LIST_DIR}/test-fonts.conf.in ${PROJECT_BINARY_DIR}/test-fonts.conf @ONLY)
set(ORVIX_TEST_ENVIRONMENT
  "TZ=Europe/Berlin;LANG=en_US.UTF-8;LC_ALL=en_US.UTF-8;FONTCONFIG_FILE=${PROJECT_BINARY_DIR}/test-fonts.conf")

# orvix_library(NAME <target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(orvix_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
  target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orvix_test_library(NAME <target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Test-only code (fixtures, fake servers, reference implementations) in a
# testing/ folder: linked by tests and benchmarks, never by a program. It may
# find its scripts and fixtures under ORVIX_SOURCE_DIR.
function(orvix_test_library)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  orvix_library(NAME ${ARG_NAME} SOURCES ${ARG_SOURCES}
    PUBLIC_DEPS ${ARG_PUBLIC_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  target_compile_definitions(${ARG_NAME} PRIVATE ORVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set_target_properties(${ARG_NAME} PROPERTIES ORVIX_TEST_ONLY ON)
endfunction()

# orvix_test(NAME <target> SOURCES ... DEPS ...
#            [GUI_SESSION | BUS_SESSION | LAUNCHER <program> <arguments>...]
#            [PROCESS] [PROCESS_TESTS <gtest patterns>...]
#            [OWN_MAIN] [DEFINITIONS <name=value>...] [DEPENDS <targets>...]
#            [ENVIRONMENT <name=value>...] [TIMEOUT <seconds>] [PREFIX <text>])
# One GoogleTest binary per folder; each test case becomes a ctest entry.
# GUI_SESSION runs the binary (listing included) inside a private session bus
# and a virtual X display of its own (scripts/gui-session); BUS_SESSION only
# inside a private session bus (dbus-run-session); LAUNCHER inside the given
# command.
#
# Labels: a test that starts a program (our own robot, helpers or application,
# a tool, a script, dbus or Xvfb) or needs a display or a session bus
# is labelled `process`; every other test `unit` (`ctest -L unit` is the quick
# run). PROCESS marks the whole binary (GUI_SESSION, BUS_SESSION and LAUNCHER
# imply it); PROCESS_TESTS marks the cases that GoogleTest patterns match
# ("Suite.*" "Other.Case", or one filter "Suite.*:Other.Case") in a binary
# whose other cases are `unit`: the binary is listed twice, with the negative
# filter as `unit` and with the positive one as `process`. A test that forks
# a child of its own binary (a death test, a child in a private namespace)
# starts no program and stays `unit`.
# OWN_MAIN: the sources define main() (gtest_main is not linked).
# DEFINITIONS: extra compile definitions; DEPENDS: targets built before the
# binary (programs and helpers the tests start); ENVIRONMENT: variables added
# to the fixed test environment; TIMEOUT: seconds for each entry; PREFIX:
# put before each ctest name, for a binary that runs cases of another one
# again (on a display).
function(orvix_test)
  cmake_parse_arguments(ARG "GUI_SESSION;BUS_SESSION;PROCESS;OWN_MAIN" "NAME;TIMEOUT;PREFIX"
    "SOURCES;DEPS;LAUNCHER;DEFINITIONS;DEPENDS;ENVIRONMENT;PROCESS_TESTS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE ORVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ${ARG_DEFINITIONS})
  if(ARG_DEPENDS)
    add_dependencies(${ARG_NAME} ${ARG_DEPENDS})
  endif()
  if(ARG_GUI_SESSION)
    set(ARG_LAUNCHER "${PROJECT_SOURCE_DIR}/scripts/gui-session")
  elseif(ARG_BUS_SESSION)
    set(ARG_LAUNCHER "dbus-run-session;--")
  endif()
  if(ARG_LAUNCHER)
    set(ARG_PROCESS ON)
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  # gtest_discover_tests hands PROPERTIES on as one flat list, which splits a
  # list-valued ENVIRONMENT into separate arguments: only its first entry
  # (TZ) reaches the tests, and whatever follows it is read as further
  # properties. So the labels go first, and a binary that adds variables gets
  # its whole environment from a file ctest reads after the discovered tests
  # (TEST_INCLUDE_FILES).
  set(environment "${ORVIX_TEST_ENVIRONMENT}")
  if(ARG_ENVIRONMENT)
    list(APPEND environment ${ARG_ENVIRONMENT})
  endif()
  set(timeout "")
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(prefix "")
  if(ARG_PREFIX)
    set(prefix TEST_PREFIX "${ARG_PREFIX}")
  endif()
  # Tests are listed when ctest starts, through the launcher (a virtual
  # display, a bus) on a machine that may be busy: googletest's default of
  # 5 s for the listing fails the whole run there.
  set(discovery_timeout 120)
  set(lists "")
  if(ARG_PROCESS)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout} TEST_LIST ${ARG_NAME}_process_TESTS ${prefix}
      PROPERTIES LABELS process ${timeout} ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}")
    list(APPEND lists ${ARG_NAME}_process_TESTS)
  elseif(ARG_PROCESS_TESTS)
    list(JOIN ARG_PROCESS_TESTS ":" filter)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout} TEST_FILTER "-${filter}" TEST_LIST ${ARG_NAME}_unit_TESTS ${prefix}
      PROPERTIES LABELS unit ${timeout} ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}")
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout} TEST_FILTER "${filter}" TEST_LIST ${ARG_NAME}_process_TESTS ${prefix}
      PROPERTIES LABELS process ${timeout} ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}")
    list(APPEND lists ${ARG_NAME}_unit_TESTS ${ARG_NAME}_process_TESTS)
  else()
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout} TEST_LIST ${ARG_NAME}_unit_TESTS ${prefix}
      PROPERTIES LABELS unit ${timeout} ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}")
    list(APPEND lists ${ARG_NAME}_unit_TESTS)
  endif()
  if(ARG_ENVIRONMENT)
    set(properties_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_environment.cmake")
    set(text "")
    foreach(list IN LISTS lists)
      string(APPEND text "foreach(test IN LISTS ${list})\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${environment}\")\n"
        "endforeach()\n")
    endforeach()
    file(WRITE "${properties_file}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${properties_file}")
  endif()
endfunction()

# orvix_benchmark(NAME <target> SOURCES ... DEPS ... [PROCESS])
# Google Benchmark binaries. ctest runs each once with a short minimum time so
# that they keep building and their self-checks keep passing; real
# measurements are taken by running the binary directly. Labelled `benchmark`
# and `unit`, or `process` with PROCESS (it starts programs).
function(orvix_benchmark)
  cmake_parse_arguments(ARG "PROCESS" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${ARG_NAME} PRIVATE ORVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} --benchmark_min_time=0.01)
  set(kind unit)
  if(ARG_PROCESS)
    set(kind process)
  endif()
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}" LABELS "benchmark;${kind}")
endfunction()

# orvix_preference_pane(NAME <target> SOURCES <files…> [DEPS <libraries…>]
#                       [OUTPUT_DIRECTORY <folder>] [METADATA <file.json.in>]
#                       [BUILD_IDENTITY <identity>])
# A pane plug-in: a Qt module "<target>.prefPane" in the pane folder (or the
# given folder, for test panes), linking the pane interface and Qt only.
# The pane folder is ORVIX_PREFERENCE_PANE_DIR (src/app/pane_interface).
# METADATA names the pane's metadata (beside its sources, or a full path);
# the build writes it without ".in", with "OrvixBuildIdentity" added (the
# build's identity, cmake/OrvixBuildIdentity.cmake, or BUILD_IDENTITY for a
# test pane of another build), into a folder on the target's include path,
# where Q_PLUGIN_METADATA's FILE finds it. It is written at every build
# whose identity changed, and moc runs again on it.
function(orvix_preference_pane)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIRECTORY;METADATA;BUILD_IDENTITY" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} MODULE ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE orvix_preference_pane_interface ${ARG_DEPS})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${ORVIX_PREFERENCE_PANE_DIR})
  endif()
  if(ARG_METADATA)
    get_filename_component(template "${ARG_METADATA}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(name "${ARG_METADATA}" NAME)
    string(REGEX REPLACE "\\.in$" "" name "${name}")
    set(folder "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}-metadata")
    set(identity "")
    if(ARG_BUILD_IDENTITY)
      set(identity "-DIDENTITY=${ARG_BUILD_IDENTITY}")
    endif()
    add_custom_command(OUTPUT "${folder}/${name}"
      COMMAND ${CMAKE_COMMAND} -DMODE=metadata "-DTEMPLATE=${template}" "-DOUTPUT=${folder}/${name}"
              "-DIDENTITY_FILE=${ORVIX_BUILD_IDENTITY_FILE}" ${identity} -P "${ORVIX_BUILD_IDENTITY_SCRIPT}"
      DEPENDS "${template}" "${ORVIX_BUILD_IDENTITY_FILE}" "${ORVIX_BUILD_IDENTITY_SCRIPT}" orvix_build_identity
      COMMENT "Writing the metadata of ${ARG_NAME}"
      VERBATIM)
    target_sources(${ARG_NAME} PRIVATE "${folder}/${name}")
    # A pane whose class is in a source file includes moc's output there:
    # the object depends on the metadata itself, so a new identity reaches
    # it in the same build.
    set_property(SOURCE ${ARG_SOURCES} APPEND PROPERTY OBJECT_DEPENDS "${folder}/${name}")
    target_include_directories(${ARG_NAME} PRIVATE "${folder}")
    set_property(TARGET ${ARG_NAME} APPEND PROPERTY AUTOGEN_TARGET_DEPENDS "${folder}/${name}")
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES
    AUTOMOC ON
    PREFIX ""
    SUFFIX ".prefPane"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
endfunction()

# orvix_write_target_graph(<file>)
# Writes every target of the build with its type, folder, sources and links
# (LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES as declared) to <file>, a
# JSON list, for scripts/target-graph. Called at the end of the top
# folder, once every target and link is declared.
function(orvix_write_target_graph file)
  set(folders ${PROJECT_SOURCE_DIR})
  set(lines "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      set(entry "{}")
      get_target_property(type ${target} TYPE)
      get_target_property(source_dir ${target} SOURCE_DIR)
      string(JSON entry SET "${entry}" name "\"${target}\"")
      string(JSON entry SET "${entry}" type "\"${type}\"")
      string(JSON entry SET "${entry}" folder "\"${source_dir}\"")
      foreach(property SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(values ${target} ${property})
        set(array "[]")
        if(values)
          set(index 0)
          foreach(value IN LISTS values)
            string(REPLACE "\\" "\\\\" value "${value}")
            string(REPLACE "\"" "\\\"" value "${value}")
            string(JSON array SET "${array}" ${index} "\"${value}\"")
            math(EXPR index "${index} + 1")
          endforeach()
        endif()
        string(JSON entry SET "${entry}" ${property} "${array}")
      endforeach()
      if(lines)
        string(APPEND lines ",\n")
      endif()
      string(APPEND lines "${entry}")
    endforeach()
  endwhile()
  file(WRITE ${file} "[\n${lines}\n]\n")
endfunction()
