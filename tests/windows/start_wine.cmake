# Readies the build tree's own wine prefix for the tests that run under
# wine: made with wineboot --init on first use (no display, no network),
# then a wine server for it that stays up a minute after its last program
# ends, with the prefix's services running. A server left from a run
# before serves as well.
#   cmake -DPREFIX=... -DWINEARCH=win32|win64 -DWINESERVER=... -DWINEBOOT=... -DLOG=...
#     -P start_wine.cmake
# The server and the services outlive this script, so their output goes to
# LOG: left on ctest's pipes, they would hold each test that happened to
# start them open until the server ends.
foreach(var PREFIX WINEARCH WINESERVER WINEBOOT LOG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
set(ENV{WINEPREFIX} "${PREFIX}")
# The prefix's kind is fixed when it is made: win32 for the 32-bit build.
set(ENV{WINEARCH} "${WINEARCH}")
set(ENV{WINEDEBUG} "-all")
# No Mono or Gecko installers: nothing here needs them, and they would
# reach for the network.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})

# A new prefix: wineboot --init makes it, and the server it started
# writes the registry out when it ends, which --wait waits for.
if(NOT EXISTS "${PREFIX}/system.reg")
  file(MAKE_DIRECTORY "${PREFIX}")
  message("making the wine prefix ${PREFIX}")
  execute_process(COMMAND "${WINEBOOT}" --init
    OUTPUT_FILE "${LOG}.init" ERROR_FILE "${LOG}.init" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wineboot --init failed (${rc}); see ${LOG}.init")
  endif()
  execute_process(COMMAND "${WINESERVER}" --wait)
  if(NOT EXISTS "${PREFIX}/system.reg")
    message(FATAL_ERROR "wineboot --init made no registry; see ${LOG}.init")
  endif()
endif()
# The server for the tests, then the prefix's services in it.
execute_process(COMMAND "${WINESERVER}" -p60
  OUTPUT_FILE "${LOG}" ERROR_FILE "${LOG}" RESULT_VARIABLE rc)
# 2: a server for the prefix runs already, which serves as well.
if(NOT rc EQUAL 0 AND NOT rc EQUAL 2)
  message(FATAL_ERROR "${WINESERVER} -p60 failed (${rc}); see ${LOG}")
endif()
execute_process(COMMAND "${WINEBOOT}"
  OUTPUT_FILE "${LOG}.boot" ERROR_FILE "${LOG}.boot" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot failed (${rc}); see ${LOG}.boot")
endif()
message("wine prefix ${PREFIX} ready")
