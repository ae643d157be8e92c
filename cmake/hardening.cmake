# The hardening of a Debian build, for the release and package builds (the
# presets include this file right after project()). With dpkg-dev present
# the flags are those of `dpkg-buildflags` with hardening=+all, less its
# -O and -g, which the build type decides; whatever of the list below it
# does not give (an older dpkg leaves out stack clash and control-flow
# protection) is added, and without dpkg-dev the list stands alone:
#   -D_FORTIFY_SOURCE=2          checked string and memory calls (_chk)
#   -fstack-protector-strong     canaries in functions with local arrays
#   -fstack-clash-protection     stack probes for large frames
#   -fcf-protection              CET branch and return marks (x86 only)
#   PIE, -Wl,-z,relro,-z,now     relocations read-only after loading
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckPIESupported)

set(korv_hardening_compile)
set(korv_hardening_link)
find_program(KORV_DPKG_BUILDFLAGS dpkg-buildflags)
mark_as_advanced(KORV_DPKG_BUILDFLAGS)
if(KORV_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${KORV_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*)$")
    if(kind STREQUAL "LDFLAGS")
      list(APPEND korv_hardening_link ${flags})
    else()
      list(APPEND korv_hardening_compile ${flags})
    endif()
  endforeach()
endif()

# Each flag of the list that is still missing, when the compiler takes it.
if(NOT korv_hardening_compile MATCHES "-D_FORTIFY_SOURCE=")
  list(APPEND korv_hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
set(korv_wanted -fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  list(APPEND korv_wanted -fcf-protection)
endif()
foreach(flag IN LISTS korv_wanted)
  if(NOT flag IN_LIST korv_hardening_compile)
    string(MAKE_C_IDENTIFIER "KORV_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      list(APPEND korv_hardening_compile ${flag})
    endif()
  endif()
endforeach()
if(NOT korv_hardening_link MATCHES "-z,relro")
  list(APPEND korv_hardening_link -Wl,-z,relro)
endif()
if(NOT korv_hardening_link MATCHES "-z,now")
  list(APPEND korv_hardening_link -Wl,-z,now)
endif()

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(${korv_hardening_compile})
add_link_options(${korv_hardening_link})
list(JOIN korv_hardening_compile " " korv_shown)
list(JOIN korv_hardening_link " " korv_shown_link)
message(STATUS "Hardening: ${korv_shown}; linking: ${korv_shown_link}; PIE")
