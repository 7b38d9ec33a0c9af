# Helpers that keep every subsystem folder's CMakeLists to a line or two.

function(fernhop_common_flags)
  add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
  if(FERNHOP_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  add_compile_definitions(FERNHOP_VERSION="${PROJECT_VERSION}"
                          FERNHOP_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# fernhop_module(<name> [DEPS <module>...] [LIBS <target>...])
# Builds src/<name>/*.cpp into the static library fernhop_<name>. DEPS names
# other subsystems (linked as fernhop_<dep>), LIBS names third-party targets.
function(fernhop_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  # A subfolder with a CMakeLists.txt of its own builds its own target.
  file(GLOB_RECURSE nested_lists CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
  foreach(nested IN LISTS nested_lists)
    get_filename_component(nested_dir "${nested}" DIRECTORY)
    set(kept)
    foreach(source IN LISTS sources)
      string(FIND "${source}" "${nested_dir}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept "${source}")
      endif()
    endforeach()
    set(sources ${kept})
  endforeach()
  set(target fernhop_${name})
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    list(APPEND deps fernhop_${dep})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${deps} ${ARG_LIBS})
    if(name IN_LIST FERNHOP_SANITIZE_OPTIMIZED_MODULES)
      fernhop_optimize_under_sanitizers(${target})
    endif()
  else()
    # A subsystem whose code has not landed yet still takes part in the graph.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${deps} ${ARG_LIBS})
  endif()
endfunction()

# fernhop_test_suite(<name> DEPS <targets>...)
# Builds tests/<name>/*.cpp into one GoogleTest executable and registers each
# test case with CTest.
function(fernhop_test_suite name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target fernhop_${name}_tests)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  fernhop_use_test_precompiled_headers(${target})
  fernhop_optimize_test_code(${target})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "FERNHOP_TEST_MODE=1;SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy"
               TIMEOUT 600)
endfunction()

# fernhop_use_test_precompiled_headers(<target>)
# Has the test executable reuse the one precompiled header every suite shares
# (tests/precompiled_test_headers.h). One header serves all of them: the
# suites differ only in definitions and include paths, which the compiler
# accepts on a precompiled header they do not touch.
function(fernhop_use_test_precompiled_headers target)
  if(NOT FERNHOP_PRECOMPILE_TEST_HEADERS)
    return()
  endif()
  if(NOT TARGET fernhop_test_pch)
    set(anchor "${PROJECT_BINARY_DIR}/tests/fernhop_test_pch.cpp")
    # CONFIGURE rewrites the file only when its text changes, so a new
    # configure does not rebuild the header and every test after it.
    file(CONFIGURE OUTPUT "${anchor}" CONTENT "// Builds the test suites' precompiled header.\n")
    add_library(fernhop_test_pch OBJECT "${anchor}")
    target_link_libraries(fernhop_test_pch PRIVATE GTest::gtest)
    fernhop_optimize_test_code(fernhop_test_pch)
    target_precompile_headers(fernhop_test_pch PRIVATE
                              "${PROJECT_SOURCE_DIR}/tests/precompiled_test_headers.h")
    fernhop_let_ccache_use_precompiled_headers(fernhop_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM fernhop_test_pch)
  fernhop_let_ccache_use_precompiled_headers(${target})
endfunction()

# ccache caches a unit that uses a precompiled header only with these
# sloppiness settings; without them every such unit is compiled afresh.
function(fernhop_let_ccache_use_precompiled_headers target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# In the optimized builds the tests' own code (fixtures, assertions, the
# calls they make) is compiled at FERNHOP_TEST_OPTIMIZATION: at -O2 those
# files took twice the time, for code that runs once per case. The libraries
# under test keep the build's own optimization.
function(fernhop_optimize_test_code target)
  if(FERNHOP_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${FERNHOP_TEST_OPTIMIZATION}>")
  endif()
endfunction()

# fernhop_optimize_under_sanitizers(<target>)
# In the sanitizer build, compiles the target at FERNHOP_SANITIZE_OPTIMIZATION
# instead of -O0: the level the sanitizers are meant to run at, still with
# assertions and frame pointers. Used for the code the tests spend their time
# in (the race world's step and autopilot, values, the wire): at -O0 under
# the sanitizers a race of eight autopilots took seven times as long.
function(fernhop_optimize_under_sanitizers target)
  if(FERNHOP_SANITIZE AND FERNHOP_SANITIZE_OPTIMIZATION)
    target_compile_options(${target} PRIVATE
                           "$<$<CONFIG:Debug>:${FERNHOP_SANITIZE_OPTIMIZATION}>")
  endif()
endfunction()
