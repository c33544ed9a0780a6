# Nayuki's QR code generator (C++), as Debian's libqrcodegencpp-dev ships it (qrcodegen/qrcodegen.hpp,
# libqrcodegencpp) or as scripts/setup-windows builds it for mingw-w64 from the same Debian source (a prefix
# on CMAKE_PREFIX_PATH). Defines QrCodeGen::QrCodeGen.
find_path(QRCODEGEN_INCLUDE_DIR qrcodegen.hpp PATH_SUFFIXES qrcodegen)
find_library(QRCODEGEN_LIBRARY NAMES qrcodegencpp)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(QrCodeGen REQUIRED_VARS QRCODEGEN_LIBRARY QRCODEGEN_INCLUDE_DIR)
if(QrCodeGen_FOUND AND NOT TARGET QrCodeGen::QrCodeGen)
    add_library(QrCodeGen::QrCodeGen UNKNOWN IMPORTED)
    set_target_properties(QrCodeGen::QrCodeGen PROPERTIES
        IMPORTED_LOCATION "${QRCODEGEN_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${QRCODEGEN_INCLUDE_DIR}")
endif()
