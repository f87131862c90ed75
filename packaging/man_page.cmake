# Writes the man page quillmarsh.1 from the built program's help: help2man turns `quillmarsh --help`
# and `--version` into the page, and every subcommand's `--help` goes into its COMMANDS section through
# a generated include file. Run with cmake -P and PROGRAM, HELP2MAN, INCLUDE (the page's fixed
# sections), WORK (a directory for the generated include file) and OUTPUT set.
foreach(var PROGRAM HELP2MAN INCLUDE WORK OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake: ${var} is not set")
  endif()
endforeach()

function(program_help out_var)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "man_page.cmake: '${PROGRAM} ${ARGN} --help' failed (${status}): ${errors}")
  endif()
  set(${out_var} "${help}" PARENT_SCOPE)
endfunction()

# Text shown as is: a backslash is \e in roff, a line starting with '.' or '\'' would be a roff request
# and one starting with '[' or '/' a help2man section marker, so those start with the no-op \&.
function(roff_literal out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'/[])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The subcommands are the rows of the "Subcommands:" section of the top-level help, in its order (a
# row is "  name, alias  description").
program_help(top_help)
string(REGEX MATCH "\n[Ss][Uu][Bb][Cc][Oo][Mm][Mm][Aa][Nn][Dd][Ss]:\n(.*)" subcommand_block "${top_help}")
set(subcommand_block "${CMAKE_MATCH_1}")
string(REPLACE "\n" ";" subcommand_lines "${subcommand_block}")
set(subcommands "")
foreach(line IN LISTS subcommand_lines)
  if(line MATCHES "^  ([a-z0-9-]+)([ ,]|$)")
    list(APPEND subcommands "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "man_page.cmake: no subcommands found in '${PROGRAM} --help'")
endif()

file(READ "${INCLUDE}" include_text)
string(APPEND include_text "\n[COMMANDS]\n")
foreach(command IN LISTS subcommands)
  program_help(command_help ${command})
  roff_literal(command_help "${command_help}")
  string(APPEND include_text ".SS ${command}\n.nf\n${command_help}.fi\n")
endforeach()
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/quillmarsh.h2m" "${include_text}")

execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--include=${WORK}/quillmarsh.h2m"
                        "--name=pack, inspect, verify, shard and export the content files of the game client"
                        "--output=${OUTPUT}" "${PROGRAM}"
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "man_page.cmake: help2man failed (${status}): ${errors}")
endif()
