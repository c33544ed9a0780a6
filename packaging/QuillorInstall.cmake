# How Quillor's files are installed: every install() names QUILLOR_COMPONENT, and the Debian package holds
# every component, so a program or page added with the functions below lands in the package by itself.

set(QUILLOR_COMPONENT quillor)

find_program(QUILLOR_GZIP gzip REQUIRED)
find_program(QUILLOR_RSVG_CONVERT rsvg-convert REQUIRED) # Debian: librsvg2-bin
find_program(QUILLOR_HELP2MAN help2man REQUIRED)
find_program(QUILLOR_MAN man REQUIRED) # checks the pages: Debian's man-db

# quillor_install_program(<target>): a program in bin/.
function(quillor_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${QUILLOR_COMPONENT})
endfunction()

# quillor_add_man_page(<name>.<section> SOURCE <file>)
#     a page written in troff by hand
# quillor_add_man_page(<name>.<section> HELP2MAN <target> NAME <summary> [INCLUDE <file>])
#     a page made by help2man from the built program's --help (the version is the project's), so it can't
#     drift from the program; INCLUDE adds sections of its own (help2man's include file format)
# The page is compressed with gzip -n -9 and installed in man<section>; a test checks it with man --warnings.
function(quillor_add_man_page page)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE;HELP2MAN;NAME;INCLUDE" "")
    if(NOT page MATCHES "\\.([1-9])$")
        message(FATAL_ERROR "quillor_add_man_page: ${page} does not end in a section number")
    endif()
    set(section ${CMAKE_MATCH_1})
    set(dir ${PROJECT_BINARY_DIR}/man)
    if(arg_SOURCE)
        cmake_path(ABSOLUTE_PATH arg_SOURCE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE troff)
    elseif(arg_HELP2MAN AND arg_NAME)
        set(troff ${dir}/${page})
        set(include_option)
        set(include_file)
        if(arg_INCLUDE)
            cmake_path(ABSOLUTE_PATH arg_INCLUDE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                       OUTPUT_VARIABLE include_file)
            set(include_option --include=${include_file})
        endif()
        add_custom_command(OUTPUT ${troff}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${QUILLOR_HELP2MAN} --no-info --no-discard-stderr --section=${section}
                --version-string=${PROJECT_VERSION} --name=${arg_NAME} ${include_option}
                --output=${troff} $<TARGET_FILE:${arg_HELP2MAN}>
            DEPENDS ${arg_HELP2MAN} ${include_file}
            COMMENT "Making the man page ${page} from ${arg_HELP2MAN} --help"
            VERBATIM)
    else()
        message(FATAL_ERROR "quillor_add_man_page: ${page} needs SOURCE, or HELP2MAN and NAME")
    endif()
    set(gz ${dir}/${page}.gz)
    add_custom_command(OUTPUT ${gz}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND sh -c "\"$1\" -n -9 -c \"$2\" > \"$3\"" sh ${QUILLOR_GZIP} ${troff} ${gz}
        DEPENDS ${troff}
        VERBATIM)
    string(MAKE_C_IDENTIFIER "man_${page}" target)
    add_custom_target(${target} ALL DEPENDS ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${QUILLOR_COMPONENT})
    # groff's and man's own complaints, as lintian reports them; any output fails.
    add_test(NAME ${target}_check
        COMMAND sh -c "out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \"$1\" --warnings -E UTF-8 -l -Tutf8 -Z \"$2\" 2>&1 >/dev/null) && [ -z \"$out\" ] || { echo \"$out\"; exit 1; }"
                sh ${QUILLOR_MAN} ${troff})
endfunction()

# quillor_render_icon(<svg> <output-variable> [APP_ID <id>]): PNG renderings of an application icon at the
# usual hicolor sizes, made at build time into <binary dir>/icons/<N>x<N>/apps/<id>.png (the id is
# QUILLOR_APP_ID unless given) and installed into the hicolor theme; the SVG itself goes to hicolor/scalable.
# The output variable gets the PNG paths.
function(quillor_render_icon svg out)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "APP_ID" "")
    set(id ${QUILLOR_APP_ID})
    if(arg_APP_ID)
        set(id ${arg_APP_ID})
    endif()
    cmake_path(ABSOLUTE_PATH svg BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set(pngs)
    foreach(size 16 24 32 48 64 128 256)
        set(dir ${CMAKE_CURRENT_BINARY_DIR}/icons/${size}x${size}/apps)
        set(png ${dir}/${id}.png)
        add_custom_command(OUTPUT ${png}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
            COMMAND ${QUILLOR_RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${svg}
            DEPENDS ${svg}
            VERBATIM)
        install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                COMPONENT ${QUILLOR_COMPONENT})
        list(APPEND pngs ${png})
    endforeach()
    install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
            RENAME ${id}.svg COMPONENT ${QUILLOR_COMPONENT})
    # Every size is made with the build, whether or not a program compiles it in.
    string(MAKE_C_IDENTIFIER "${id}_icon_renderings" target)
    add_custom_target(${target} ALL DEPENDS ${pngs})
    set(${out} ${pngs} PARENT_SCOPE)
endfunction()
