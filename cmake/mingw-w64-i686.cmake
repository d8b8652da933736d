# Cross-building for 32-bit Windows with Debian's mingw-w64 (the POSIX
# threads flavour, g++-mingw-w64-i686-posix). Its programs need 32-bit
# wine (wine32) to run on Linux.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVRA_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
