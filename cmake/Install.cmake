# What `cmake --install` puts where, and the packages CPack makes of it: a .deb on Debian
# (binary, man page, copyright) and a .zip on Windows (sheetrun.exe, README, licence).
include(GNUInstallDirs)

if(WIN32)
    # The .zip unpacks to one folder: the program and what a user reads first.
    install(TARGETS sheetrun RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
else()
    install(TARGETS sheetrun RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Debian wants man pages compressed, and reproducibly (no name or time in the header).
    find_program(SHEETRUN_GZIP gzip)
    if(SHEETRUN_GZIP)
        set(_man ${PROJECT_BINARY_DIR}/sheetrun.1.gz)
        add_custom_command(OUTPUT ${_man}
            COMMAND ${SHEETRUN_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/sheetrun.1 > ${_man}
            DEPENDS ${PROJECT_SOURCE_DIR}/doc/sheetrun.1 VERBATIM)
        add_custom_target(sheetrun_man ALL DEPENDS ${_man})
        install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        install(FILES doc/sheetrun.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
    install(FILES doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME sheetrun)
set(CPACK_PACKAGE_VENDOR "The sheetrun developers")
set(CPACK_PACKAGE_CONTACT "The sheetrun developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "move numeric data between spreadsheet workbooks and text data files")
# Lines of at most 72 characters, as Debian's long descriptions want them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "sheetrun is driven by another program through a task file: it imports a\n"
    "range of a workbook sheet (.xls, .wk1, .wq1, .wks) into a plain text data\n"
    "file of labelled values, or exports such a data file into an .xls\n"
    "workbook, as a fresh labelled grid or into the matching cells of an\n"
    "existing table. Each run appends one status line to a report file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Dependencies from the binary's own needs (dpkg-shlibdeps), not from a list kept by hand.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
endif()
include(CPack)
