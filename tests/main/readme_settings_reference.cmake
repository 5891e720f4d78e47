# Compares the README's settings reference (between its two markers) with the program's
# `--list-settings --markdown`. With -DUPDATE=ON it writes the program's output into the
# README instead:
#   cmake -DPROGRAM=build/test/bin/picwell -DREADME=README.md -DUPDATE=ON \
#         -P tests/main/readme_settings_reference.cmake
set(begin_marker "<!-- settings reference: picwell --list-settings --markdown -->")
set(end_marker "<!-- end of the settings reference -->")

execute_process(COMMAND ${PROGRAM} --list-settings --markdown
  OUTPUT_VARIABLE listed RESULT_VARIABLE code ERROR_VARIABLE err)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --list-settings --markdown failed (${code}): ${err}")
endif()

file(READ ${README} readme)
string(FIND "${readme}" "${begin_marker}\n" begin)
string(FIND "${readme}" "${end_marker}" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "README.md lacks the markers of the settings reference:\n${begin_marker}\n${end_marker}")
endif()
string(LENGTH "${begin_marker}\n" marker_length)
math(EXPR from "${begin} + ${marker_length}")
math(EXPR length "${end} - ${from}")
string(SUBSTRING "${readme}" ${from} ${length} documented)

if(UPDATE)
  string(SUBSTRING "${readme}" 0 ${from} head)
  string(SUBSTRING "${readme}" ${end} -1 tail)
  file(WRITE ${README} "${head}${listed}${tail}")
  message(STATUS "README.md: settings reference written")
elseif(NOT documented STREQUAL listed)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/settings-reference.md "${listed}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/settings-reference-readme.md "${documented}")
  execute_process(COMMAND diff -u ${CMAKE_CURRENT_BINARY_DIR}/settings-reference-readme.md
                          ${CMAKE_CURRENT_BINARY_DIR}/settings-reference.md)
  message(FATAL_ERROR "The README's settings reference differs from `picwell --list-settings --markdown` "
                      "(written to ${CMAKE_CURRENT_BINARY_DIR}/settings-reference.md). Run this script with "
                      "-DUPDATE=ON to write it into the README.")
endif()
