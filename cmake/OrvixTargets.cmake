# Helpers that keep one folder = one library, with tests and micro-benchmarks
# beside the code.

# Environment every test and benchmark runs under: fixed time zone and locale,
# so results do not depend on the machine.
set(ORVIX_TEST_ENVIRONMENT "TZ=Europe/Berlin;LANG=en_US.UTF-8;LC_ALL=en_US.UTF-8")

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

# orvix_test(NAME <target> SOURCES ... DEPS ... [GUI_SESSION | BUS_SESSION])
# One GoogleTest binary per folder; each test case becomes a ctest entry.
# GUI_SESSION runs the binary (listing included) inside a private session bus
# and a virtual X display of its own (scripts/gui-session); BUS_SESSION only
# inside a private session bus (dbus-run-session).
function(orvix_test)
  cmake_parse_arguments(ARG "GUI_SESSION;BUS_SESSION" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${ARG_NAME} PRIVATE ORVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(ARG_GUI_SESSION)
    set_target_properties(${ARG_NAME} PROPERTIES
      CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/gui-session")
  elseif(ARG_BUS_SESSION)
    set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "dbus-run-session;--")
  endif()
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}" LABELS unit)
endfunction()

# orvix_benchmark(NAME <target> SOURCES ... DEPS ...)
# Google Benchmark binaries. ctest runs each once with a short minimum time so
# that they keep building and their self-checks keep passing; real
# measurements are taken by running the binary directly.
function(orvix_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${ARG_NAME} PRIVATE ORVIX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME} --benchmark_min_time=0.01)
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}" LABELS benchmark)
endfunction()

# orvix_preference_pane(NAME <target> SOURCES <files…> [DEPS <libraries…>]
#                       [OUTPUT_DIRECTORY <folder>])
# A pane plug-in: a Qt module "<target>.prefPane" in the pane folder (or the
# given folder, for test panes), linking the pane interface and Qt only.
# The pane folder is ORVIX_PREFERENCE_PANE_DIR (src/app/pane_interface).
function(orvix_preference_pane)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIRECTORY" "SOURCES;DEPS" ${ARGN})
  add_library(${ARG_NAME} MODULE ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE orvix_preference_pane_interface ${ARG_DEPS})
  if(NOT ARG_OUTPUT_DIRECTORY)
    set(ARG_OUTPUT_DIRECTORY ${ORVIX_PREFERENCE_PANE_DIR})
  endif()
  set_target_properties(${ARG_NAME} PROPERTIES
    AUTOMOC ON
    PREFIX ""
    SUFFIX ".prefPane"
    LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
endfunction()
