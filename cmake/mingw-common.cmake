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

# Wine runs the programs: wine64 the x86_64 ones, the i386 Wine under
# qemu-i386 the 32-bit ones (scripts/setup-wine32.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/wine-run)

# Fully static: without it Wine fails to find libwinpthread-1.dll (c0000135).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
