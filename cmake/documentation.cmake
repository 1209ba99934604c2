# Facts that the help texts, the manual pages and the README share are
# written once and taken from there at configure time:
#   - the version, from project(): the manual pages by configure_file, the
#     programs by a compile definition (options/CMakeLists.txt);
#   - the exit statuses, from docs/exit_status.tsv (one "STATUS<TAB>MEANING"
#     line each): the help text of every program (the generated
#     exit_status_rows.inc) and the EXIT STATUS section of every manual page.
# The README's table is checked against the same file (tests/options/docs_test.py).

# The top of the suite, also when a build of its own (tests/fuzz) includes this.
get_filename_component(FIT_SUITE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(FIT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(exit_status_source ${FIT_SUITE_DIR}/docs/exit_status.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exit_status_source})

# The rows, with ";" (a list separator to CMake) kept aside while splitting.
file(READ ${exit_status_source} exit_status_text)
string(REPLACE ";" "<semicolon>" exit_status_text "${exit_status_text}")
string(REPLACE "\n" ";" exit_status_lines "${exit_status_text}")

set(EXIT_STATUS_ROWS "")
set(EXIT_STATUS_MAN "")
foreach(row IN LISTS exit_status_lines)
  if(row STREQUAL "")
    continue()
  endif()
  string(FIND "${row}" "\t" tab)
  if(tab LESS 1)
    message(FATAL_ERROR "docs/exit_status.tsv: no status and tab in: ${row}")
  endif()
  string(SUBSTRING "${row}" 0 ${tab} status)
  math(EXPR meaning_start "${tab} + 1")
  string(SUBSTRING "${row}" ${meaning_start} -1 meaning)
  string(REPLACE "<semicolon>" ";" meaning "${meaning}")
  # C++: a string literal each.
  foreach(part status meaning)
    string(REPLACE "\\" "\\\\" c_${part} "${${part}}")
    string(REPLACE "\"" "\\\"" c_${part} "${c_${part}}")
  endforeach()
  string(APPEND EXIT_STATUS_ROWS "    {\"${c_status}\", \"${c_meaning}\"},\n")
  # roff: a tagged paragraph, minus signs as \-.
  foreach(part status meaning)
    string(REPLACE "\\" "\\e" man_${part} "${${part}}")
    string(REPLACE "-" "\\-" man_${part} "${man_${part}}")
  endforeach()
  string(APPEND EXIT_STATUS_MAN ".TP\n.B ${man_status}\n${man_meaning}\n")
endforeach()
string(STRIP "${EXIT_STATUS_MAN}" EXIT_STATUS_MAN)

file(CONFIGURE OUTPUT ${FIT_GENERATED_DIR}/exit_status_rows.inc
  CONTENT "// Generated from docs/exit_status.tsv at configure time: do not edit.\n${EXIT_STATUS_ROWS}"
  @ONLY)

# The manual pages, with the version and the exit statuses filled in.
set(FIT_MAN_PAGES "")
foreach(page curvefit bootfit curvecalc)
  configure_file(${FIT_SUITE_DIR}/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  list(APPEND FIT_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page}.1)
endforeach()
