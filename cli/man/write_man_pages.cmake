# cmake -DPROGRAM=path/to/sfilter -DHELP2MAN=help2man -DVERSION=x.y.z
#       -DOUTPUT_DIR=dir -P write_man_pages.cmake
# Writes sfilter.1 and sfilter-VERB.1 for every verb the program's --help
# lists under "Subcommands:".
foreach(variable PROGRAM HELP2MAN VERSION OUTPUT_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

# The verbs: the first word of each indented line after "Subcommands:", up
# to the first line that is not indented.
string(REPLACE "\n" ";" lines "${help}")
set(verbs)
set(in_list FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Subcommands:")
    set(in_list TRUE)
  elseif(in_list AND line MATCHES "^  +([a-z][a-z0-9-]*)")
    list(APPEND verbs ${CMAKE_MATCH_1})
  elseif(in_list)
    break()
  endif()
endforeach()
if(NOT verbs)
  message(FATAL_ERROR "no verbs found in ${PROGRAM} --help")
endif()

file(REMOVE_RECURSE ${OUTPUT_DIR})
file(MAKE_DIRECTORY ${OUTPUT_DIR})

function(write_page page help_option name)
  # help2man takes the program's name from the version string, so each verb's
  # page is titled sfilter-VERB.
  execute_process(
    COMMAND ${HELP2MAN} --no-info --section=1 --name=${name}
            --version-string=${page}\ ${VERSION} --help-option=${help_option}
            --output=${OUTPUT_DIR}/${page}.1 ${PROGRAM}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed for ${page} (${status})")
  endif()
endfunction()

write_page(sfilter --help "bit-exact single-precision IIR filter")
foreach(verb IN LISTS verbs)
  # The verb's one-line description, from the program's help.
  string(REGEX MATCH "\n  +${verb} +([^\n]*)" described "${help}")
  write_page(sfilter-${verb} "${verb} --help" "${CMAKE_MATCH_1}")
endforeach()
