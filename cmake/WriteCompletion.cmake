# cmake -DTOOL=chirpel-cli -DSHELL_NAME=bash -DOUTPUT=FILE -P WriteCompletion.cmake: the shell's
# completion script as the built tool writes it. A failed run leaves no file, so the build fails
# again instead of shipping half a script.
execute_process(COMMAND ${TOOL} completion ${SHELL_NAME} OUTPUT_FILE ${OUTPUT}.part
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${TOOL} completion ${SHELL_NAME} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
