# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 (package
# g++-mingw-w64-i686). The -posix variants of the compilers are used: their
# runtime has std::thread and std::mutex, which the tests and the handle
# table need.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(RASGIF_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${RASGIF_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RASGIF_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RASGIF_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${RASGIF_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump of the cross toolchain")

# Look for libraries and headers of the target only; programs come from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${RASGIF_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine on the build machine.
find_program(RASGIF_WINE wine)
if(RASGIF_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RASGIF_WINE})
endif()

# Every processor that runs 32-bit Windows since Windows 8 has SSE2: the
# decoder's sixteen-byte moves become single instructions, and floating
# point stays in SSE registers instead of the x87 stack.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
