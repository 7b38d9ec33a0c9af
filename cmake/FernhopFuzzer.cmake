# Fuzz tools for core's readers, always built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# With clang's libFuzzer installed (Debian: clang-14, libclang-rt-14-dev) a
# tool is a coverage-guided fuzzer; otherwise a seeded mutation loop stands in.
# Both read the same command line (tools/fuzz_common/fuzz_options.h): --help,
# a bounded default run on the tool's seed corpus, exit 2 for a bad flag.
# A run prints how many inputs it ran ("Done N runs ...").
# Included by each fuzz tool's folder: the variables below are per folder, the
# engine choice is cached once.

set(FERNHOP_FUZZ_COMMON "${PROJECT_SOURCE_DIR}/tools/fuzz_common")
set(FERNHOP_FUZZ_CORE_SOURCES
    "${PROJECT_SOURCE_DIR}/src/core/config_text.cpp"
    "${PROJECT_SOURCE_DIR}/src/core/key_index.cpp"
    "${PROJECT_SOURCE_DIR}/src/core/value.cpp"
    "${PROJECT_SOURCE_DIR}/src/core/text.cpp")
file(GLOB FERNHOP_FUZZ_CORE_HEADERS "${PROJECT_SOURCE_DIR}/src/core/*.h")
# How long a run lasts when neither a time nor a number of runs is given.
set(FERNHOP_FUZZ_DEFAULT_SECONDS 10)
set(FERNHOP_FUZZ_FLAGS -std=c++20 -g -O1 -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                       -Wall -Wextra)

# Which engine: the project's own compiler when it is clang, else a clang found
# beside it, else none. Decided once for every fuzz tool.
if(NOT DEFINED FERNHOP_FUZZ_ENGINE)
  set(engine "mutation-loop")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(fuzz_clang "${CMAKE_CXX_COMPILER}")
  else()
    find_program(fuzz_clang NAMES clang++-14 clang++)
  endif()
  if(fuzz_clang)
    execute_process(COMMAND "${fuzz_clang}" --print-runtime-dir
                    OUTPUT_VARIABLE runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE runtime_rc ERROR_QUIET)
    file(GLOB runtime "${runtime_dir}/libclang_rt.fuzzer-*.a")
    if(runtime_rc EQUAL 0 AND runtime)
      # The core sources must also compile under that clang and this standard
      # library; when they do not, the mutation loop is used instead.
      execute_process(COMMAND "${fuzz_clang}" -std=c++20 -fsyntax-only
                              -I "${PROJECT_SOURCE_DIR}/src" ${FERNHOP_FUZZ_CORE_SOURCES}
                      RESULT_VARIABLE syntax_rc OUTPUT_QUIET ERROR_QUIET)
      if(syntax_rc EQUAL 0)
        set(engine "libfuzzer")
      else()
        message(STATUS "fuzz tools: ${fuzz_clang} cannot compile the core sources")
      endif()
    endif()
  endif()
  set(FERNHOP_FUZZ_ENGINE "${engine}" CACHE INTERNAL "libfuzzer or mutation-loop")
  set(FERNHOP_FUZZ_CLANG "${fuzz_clang}" CACHE INTERNAL "the clang that builds libFuzzer tools")
  message(STATUS "fuzz tools: ${FERNHOP_FUZZ_ENGINE}")
endif()

# fernhop_fuzzer(NAME binary TARGET build-target ENTRY file.cpp DICT file
#                CORPUS dir WHAT "what is fuzzed")
# builds the tool and tests its command line; the caller adds its fuzz run.
# Sets FUZZ_BINARY and FUZZ_WORK_CORPUS in the caller's scope.
function(fernhop_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;TARGET;ENTRY;DICT;CORPUS;WHAT" "" ${ARGN})
  set(binary "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}")
  set(work_corpus "${CMAKE_CURRENT_BINARY_DIR}/corpus")
  set(defines
      "-DFUZZ_TOOL_NAME=\"${ARG_NAME}\""
      "-DFUZZ_TARGET_TEXT=\"${ARG_WHAT}\""
      "-DFUZZ_SEED_CORPUS=\"${ARG_CORPUS}\""
      "-DFUZZ_WORK_CORPUS=\"${work_corpus}\""
      "-DFUZZ_DICTIONARY=\"${ARG_DICT}\""
      "-DFUZZ_DEFAULT_SECONDS=${FERNHOP_FUZZ_DEFAULT_SECONDS}")
  set(sources "${ARG_ENTRY}" ${FERNHOP_FUZZ_CORE_SOURCES})
  set(depends ${sources} ${FERNHOP_FUZZ_CORE_HEADERS} "${FERNHOP_FUZZ_COMMON}/fuzz_options.h")
  if(FERNHOP_FUZZ_ENGINE STREQUAL "libfuzzer")
    add_custom_command(
      OUTPUT "${binary}"
      COMMAND "${FERNHOP_FUZZ_CLANG}" ${FERNHOP_FUZZ_FLAGS} ${defines}
              -fsanitize=fuzzer,address,undefined -I "${PROJECT_SOURCE_DIR}/src"
              ${sources} "${FERNHOP_FUZZ_COMMON}/libfuzzer_options.cpp" -o "${binary}"
      DEPENDS ${depends} "${FERNHOP_FUZZ_COMMON}/libfuzzer_options.cpp"
      COMMENT "Building ${ARG_NAME} with libFuzzer"
      VERBATIM)
  else()
    add_custom_command(
      OUTPUT "${binary}"
      COMMAND "${CMAKE_CXX_COMPILER}" ${FERNHOP_FUZZ_FLAGS} ${defines}
              -fsanitize=address,undefined -I "${PROJECT_SOURCE_DIR}/src"
              ${sources} "${FERNHOP_FUZZ_COMMON}/standalone_driver.cpp" -o "${binary}"
      DEPENDS ${depends} "${FERNHOP_FUZZ_COMMON}/standalone_driver.cpp"
      COMMENT "Building ${ARG_NAME} with the seeded mutation loop"
      VERBATIM)
  endif()
  add_custom_target(${ARG_TARGET} ALL DEPENDS "${binary}")
  set(FUZZ_BINARY "${binary}" PARENT_SCOPE)
  set(FUZZ_WORK_CORPUS "${work_corpus}" PARENT_SCOPE)

  if(FERNHOP_BUILD_TESTS)
    file(MAKE_DIRECTORY "${work_corpus}")
    # The shared command line, run in an empty folder that must stay empty.
    set(cases
        "help|0|usage: ${ARG_NAME}|--help"
        "unknown_flag|2|unknown option '--bogus'|--bogus"
        "unknown_option|2|unknown option '-jobs=2'|-jobs=2"
        "bad_time|2|-max_total_time needs a whole number|-max_total_time=soon"
        "missing_corpus|2|no file or directory|no/such/dir")
    foreach(case IN LISTS cases)
      string(REPLACE "|" ";" parts "${case}")
      list(GET parts 0 name)
      list(GET parts 1 exit)
      list(GET parts 2 text)
      list(GET parts 3 args)
      add_test(NAME tool_cli.${ARG_TARGET}_${name}
               COMMAND ${CMAKE_COMMAND} -DTOOL=${binary} "-DARGS=${args}" -DEXIT=${exit}
                       "-DTEXT=${text}" -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR}/cli_scratch/${name}
                       -P ${PROJECT_SOURCE_DIR}/tools/tool_args/check_cli.cmake)
      set_tests_properties(tool_cli.${ARG_TARGET}_${name} PROPERTIES LABELS "fuzz")
    endforeach()
  endif()
endfunction()
