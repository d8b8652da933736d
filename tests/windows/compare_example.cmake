# Compares the worked example the Windows build recorded with the Linux
# build's: they must be the same bytes. Without a Linux recording (the
# Linux tests have not run), the test is skipped.
#   cmake -DWINDOWS_FILE=... -DLINUX_FILE=... -P compare_example.cmake
if(NOT EXISTS "${LINUX_FILE}")
  message("skipped: no Linux recording at ${LINUX_FILE}")
  return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WINDOWS_FILE}" "${LINUX_FILE}"
  RESULT_VARIABLE different)
if(different)
  file(SIZE "${WINDOWS_FILE}" windowsSize)
  file(SIZE "${LINUX_FILE}" linuxSize)
  message(FATAL_ERROR "${WINDOWS_FILE} (${windowsSize} bytes) differs from ${LINUX_FILE} (${linuxSize} bytes)")
endif()
file(SHA256 "${WINDOWS_FILE}" digest)
message("same bytes as the Linux recording: sha256 ${digest}")
