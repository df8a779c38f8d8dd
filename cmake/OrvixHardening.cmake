# Debian's hardening flags for every program, plug-in and test the build
# makes (what dpkg-buildflags gives with hardening=+all on amd64): the robot
# and its helpers read untrusted files.
#
#   -fstack-protector-strong         canaries in functions with local arrays
#   -D_FORTIFY_SOURCE=2              checked string and memory calls; it needs
#                                    optimisation, so Debug (-O0) goes without
#   -Wformat -Werror=format-security no format string that is not a literal
#   -Wl,-z,relro -Wl,-z,now          read-only relocations, bound at load
#   PIE                              every executable position-independent
#
# The sanitizer and fuzzer builds keep the stack protector and the linker
# flags but not _FORTIFY_SOURCE: the checked variants would hide calls from
# AddressSanitizer's interceptors.
include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE orvix_pie_message LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make position-independent executables: ${orvix_pie_message}")
endif()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT ORVIX_SANITIZE AND NOT ORVIX_FUZZ)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
