# Fails when a source under src/ or bench/ uses one of Qt's QTest check or
# wait macros (cmake -DSOURCE_DIR=<project> -P OrvixRefuseQtTestMacros.cmake).
#
# Every test here is a GoogleTest test. Qt's macros report to Qt's test
# logger, which GoogleTest does not read, and then return from the test body:
# GoogleTest records a pass for a check that failed or a wait that ran out.
# Tests check with GoogleTest's assertions and wait with
# src/testing/wait_until.h inside ASSERT_TRUE.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
set(macro "(QTRY_[A-Z0-9_]+|QVERIFY[A-Z0-9_]*|QCOMPARE[A-Z0-9_]*|QFAIL|QSKIP|QEXPECT_FAIL|QFETCH[A-Z_]*|QTEST|QTEST_[A-Z_]*MAIN|QWARN)")
set(use "(^|[^A-Za-z0-9_])${macro}[ \t]*\\(")
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.cc"
  "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/bench/*.h")
set(found 0)
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "${use}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "//.*" "" code "${line}")  # a mention in a comment is no use
    if(code MATCHES "${use}")
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
      string(STRIP "${line}" shown)
      message(SEND_ERROR "${name}: ${shown}\n  Qt's test macro ${CMAKE_MATCH_2} passes a GoogleTest test that should fail: "
        "use ASSERT_*/EXPECT_*, and for a wait ASSERT_TRUE(orvix::testing::waitUntil…(…)) (src/testing/wait_until.h).")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH sources scanned)
if(found GREATER 0)
  message(FATAL_ERROR "${found} use(s) of Qt's test macros in ${scanned} sources")
endif()
message(STATUS "${scanned} sources, no Qt test macro")
