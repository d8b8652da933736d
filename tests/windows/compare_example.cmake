# Compares the worked example the Windows build recorded with the Linux
# build's: they must be the same bytes. Without a Linux recording (the
# Linux tests have not run), the test is skipped.
#   cmake -DWINDOWS=... -DLINUX=... -P compare_example.cmake
if(NOT EXISTS "${LINUX}")
  message("skipped: no Linux recording at ${LINUX}")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WINDOWS}" "${LINUX}"
  RESULT_VARIABLE different)
if(different)
  file(SIZE "${WINDOWS}" windowsSize)
  file(SIZE "${LINUX}" linuxSize)
  message(FATAL_ERROR "${WINDOWS} (${windowsSize} bytes) differs from ${LINUX} (${linuxSize} bytes)")
endif()
file(SHA256 "${WINDOWS}" digest)
message("same bytes as the Linux recording: sha256 ${digest}")
