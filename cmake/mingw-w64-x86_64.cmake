# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which std::thread and Qt
# need). Used for the mingw-w64 Qt that scripts/setup-windows builds and for Quillor's own Windows build, which
# passes -DCMAKE_PREFIX_PATH=<that Qt>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries, headers and packages come only from the mingw-w64 tree, never from the Linux host's /usr, whose
# zlib or zstd would otherwise be picked up and fail to link. Programs (moc, uic, windres) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
# A prefix given on the command line (the cross-built Qt) is a root of its own, or the rule above would hide it.
if(CMAKE_PREFIX_PATH)
    list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
