# Shared by both mingw-w64 toolchain files. The -posix compilers are the ones
# whose runtime has std::thread and std::mutex (GoogleTest needs them).
set(CMAKE_C_COMPILER ${PENNANT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PENNANT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${PENNANT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${PENNANT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PENNANT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the x86_64 programs; this kernel cannot run 32-bit code at all.
if(PENNANT_MINGW_TRIPLE STREQUAL "x86_64-w64-mingw32")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine-run)
endif()

# Fully static: without it Wine fails to find libwinpthread-1.dll (c0000135).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
