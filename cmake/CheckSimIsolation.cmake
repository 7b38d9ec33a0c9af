# Fails the build when simulation code reaches for the platform: windows,
# sockets, HTTP, files or threads. Allowed: the standard library's pure parts
# and core's value, event and error headers.
file(GLOB_RECURSE files "${SIM_DIR}/*.h" "${SIM_DIR}/*.cpp")
set(forbidden
  "SDL" "enet/" "boost/" "curl/" "httplib" "openssl/" "sqlite3"
  "<fstream>" "<filesystem>" "<cstdio>" "<stdio.h>" "<thread>" "<mutex>" "<chrono>"
  "<random>" "<iostream>" "core/files.h" "core/main_loop.h" "core/log.h" "core/crypto.h")
set(problems "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    foreach(bad IN LISTS forbidden)
      string(FIND "${line}" "${bad}" hit)
      if(NOT hit EQUAL -1)
        string(APPEND problems "\n  ${f}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "The simulation must not include platform headers:${problems}")
endif()
