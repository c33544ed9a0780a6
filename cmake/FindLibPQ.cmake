# PostgreSQL's client library, libpq, as Debian's libpq-dev ships it (libpq-fe.h under include/postgresql,
# libpq) or as scripts/setup-windows builds it for mingw-w64 from Debian's postgresql source (a prefix on
# CMAKE_PREFIX_PATH with libpq.dll and the OpenSSL DLLs it loads in bin/, its import library in lib/). Defines
# LibPQ::LibPQ; for Windows also LIBPQ_RUNTIME_DLLS, the DLLs a program linked to it needs beside it.
find_path(LIBPQ_INCLUDE_DIR libpq-fe.h PATH_SUFFIXES postgresql)
find_library(LIBPQ_LIBRARY NAMES pq libpq)
set(libpq_required LIBPQ_LIBRARY LIBPQ_INCLUDE_DIR)
if(WIN32)
    find_file(LIBPQ_DLL libpq.dll PATH_SUFFIXES bin)
    list(APPEND libpq_required LIBPQ_DLL)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibPQ REQUIRED_VARS ${libpq_required})
if(LibPQ_FOUND AND NOT TARGET LibPQ::LibPQ)
    if(WIN32)
        add_library(LibPQ::LibPQ SHARED IMPORTED)
        set_target_properties(LibPQ::LibPQ PROPERTIES
            IMPORTED_LOCATION "${LIBPQ_DLL}"
            IMPORTED_IMPLIB "${LIBPQ_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${LIBPQ_INCLUDE_DIR}")
        cmake_path(GET LIBPQ_DLL PARENT_PATH libpq_bin)
        file(GLOB LIBPQ_RUNTIME_DLLS ${libpq_bin}/*.dll)
    else()
        add_library(LibPQ::LibPQ UNKNOWN IMPORTED)
        set_target_properties(LibPQ::LibPQ PROPERTIES
            IMPORTED_LOCATION "${LIBPQ_LIBRARY}"
            INTERFACE_INCLUDE_DIRECTORIES "${LIBPQ_INCLUDE_DIR}")
    endif()
endif()
