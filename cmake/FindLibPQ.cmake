# PostgreSQL's client library, libpq, as Debian's libpq-dev ships it (libpq-fe.h under include/postgresql,
# libpq) or as scripts/setup-windows builds it for mingw-w64 from Debian's postgresql source (a prefix on
# CMAKE_PREFIX_PATH). Defines LibPQ::LibPQ.
find_path(LIBPQ_INCLUDE_DIR libpq-fe.h PATH_SUFFIXES postgresql)
find_library(LIBPQ_LIBRARY NAMES pq libpq)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibPQ REQUIRED_VARS LIBPQ_LIBRARY LIBPQ_INCLUDE_DIR)
if(LibPQ_FOUND AND NOT TARGET LibPQ::LibPQ)
    add_library(LibPQ::LibPQ UNKNOWN IMPORTED)
    set_target_properties(LibPQ::LibPQ PROPERTIES
        IMPORTED_LOCATION "${LIBPQ_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${LIBPQ_INCLUDE_DIR}")
endif()
