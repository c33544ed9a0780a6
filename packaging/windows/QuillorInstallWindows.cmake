# How Quillor's files are installed on Windows: both programs at the top of the install folder
# (Program Files\Quillor, or wherever the portable copy is unpacked), beside the DLLs and Qt plug-ins they
# load. The functions have the names and arguments of the Linux ones, so the program folders' CMakeLists
# are the same for both.

set(QUILLOR_COMPONENT quillor)

# Icons are rendered from the one SVG with the build host's tools; the .ico joins the renderings Windows
# shows (Explorer, the task bar, the Start menu) into one file.
find_program(QUILLOR_RSVG_CONVERT rsvg-convert REQUIRED) # Debian: librsvg2-bin
find_program(QUILLOR_ICOTOOL icotool REQUIRED) # Debian: icoutils

# quillor_install_program(<target>): a program in the install folder; its DLLs are found from its imports.
function(quillor_install_program target)
    install(TARGETS ${target} RUNTIME_DEPENDENCY_SET quillor_dlls RUNTIME DESTINATION . COMPONENT ${QUILLOR_COMPONENT})
endfunction()

# Manual pages are for Linux; the programs' --help is the reference on Windows.
function(quillor_add_man_page)
endfunction()

# quillor_render_icon(<svg> <output-variable> [APP_ID <id>]): PNG renderings at the sizes Windows asks for, and
# <binary dir>/quillor.ico (<id>.ico for another program's icon) holding them all. The output variable gets
# the PNG paths, <output-variable>_ICO the icon file.
function(quillor_render_icon svg out)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "APP_ID" "")
    set(id ${QUILLOR_APP_ID})
    if(arg_APP_ID)
        set(id ${arg_APP_ID})
    endif()
    cmake_path(ABSOLUTE_PATH svg BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(pngs)
    foreach(size 16 24 32 48 64 256)
        set(dir ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/apps)
        set(png ${dir}/${id}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${QUILLOR_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
            DEPENDS ${svg}
            VERBATIM)
        list(APPEND pngs ${png})
    endforeach()
    set(ico ${CMAKE_CURRENT_BINARY_DIR}/quillor.ico)
    if(arg_APP_ID)
        set(ico ${CMAKE_CURRENT_BINARY_DIR}/${id}.ico)
    endif()
    # 256 is stored as PNG (Vista and later read it so); the small ones as bitmaps, which every shell reads.
    set(small ${pngs})
    list(FILTER small EXCLUDE REGEX "/256x256/")
    set(large ${pngs})
    list(FILTER large INCLUDE REGEX "/256x256/")
    add_custom_command(OUTPUT ${ico}
        COMMAND ${QUILLOR_ICOTOOL} --create --output=${ico} ${small} --raw=${large}
        DEPENDS ${pngs}
        VERBATIM)
    string(MAKE_C_IDENTIFIER "${id}_icon_renderings" target)
    add_custom_target(${target} ALL DEPENDS ${pngs} ${ico})
    if(NOT arg_APP_ID)
        # The installer shows it too.
        set(QUILLOR_ICO ${ico} CACHE INTERNAL "The application icon for Windows")
    endif()
    set(${out} ${pngs} PARENT_SCOPE)
    set(${out}_ICO ${ico} PARENT_SCOPE)
endfunction()

# quillor_add_version_resource(<target> <description> [ICON <ico>]): the version block Explorer shows in a
# program's properties, and its icon.
function(quillor_add_version_resource target description)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "ICON" "")
    set(QUILLOR_RC_DESCRIPTION "${description}")
    set(QUILLOR_RC_ICON "")
    if(arg_ICON)
        set(QUILLOR_RC_ICON "1 ICON \"${arg_ICON}\"")
    endif()
    set(QUILLOR_RC_INTERNAL_NAME ${target})
    set(QUILLOR_RC_ORIGINAL_NAME ${target}.exe)
    set(QUILLOR_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    if(arg_ICON)
        set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${arg_ICON})
    endif()
endfunction()

# quillor_imported_file(<target> <output-variable>): the file of an imported Qt target (a DLL, a plug-in) in
# the release build this Qt is.
function(quillor_imported_file target out)
    get_target_property(file ${target} IMPORTED_LOCATION_RELEASE)
    if(NOT file)
        get_target_property(file ${target} IMPORTED_LOCATION)
    endif()
    set(${out} ${file} PARENT_SCOPE)
endfunction()

# quillor_mingw_runtime(<output-variable>): the mingw runtime DLLs every program of this build loads (the C++
# runtime of the posix-thread compiler, its support library and its thread library), where the compiler has
# them.
function(quillor_mingw_runtime out)
    set(files)
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "The mingw runtime DLL ${dll} is missing (${CMAKE_CXX_COMPILER} names ${file})")
        endif()
        list(APPEND files ${file})
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()
