# Runs one tool invocation in an empty scratch folder and checks what a new
# user would notice: the exit code, a word of the message, and that nothing
# was written where the user did not ask.
#   -DTOOL=path -DARGS="a;b" -DEXIT=n -DTEXT=substring -DSCRATCH=dir
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(COMMAND "${TOOL}" ${ARGS}
                WORKING_DIRECTORY "${SCRATCH}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT 60)
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit ${code}, wanted ${EXIT}\nstdout:\n${out}\nstderr:\n${err}")
endif()
string(FIND "${out}${err}" "${TEXT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "'${TEXT}' not in the output\nstdout:\n${out}\nstderr:\n${err}")
endif()
file(GLOB left "${SCRATCH}/*" "${SCRATCH}/.*")
if(left)
  message(FATAL_ERROR "wrote into the current folder: ${left}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
