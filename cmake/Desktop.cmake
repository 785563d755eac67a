# Trimbo as a desktop application: menu entry, icons, AppStream data, man page,
# licence and changelogs, and a Debian package built by CPack from these same
# rules (cpack -G DEB in the build folder). Further files join the package by
# an install() rule of their own; nothing here lists the package's contents.
set(TRIMBO_APP_ID com.quellix.Trimbo)
set(TRIMBO_MAINTAINER "Quellix Software <support@quellix.com>")
# The package's own revision on top of the upstream version (3.0.4-0trimbo1):
# the maker's own packaging, which no Debian upload ("-1") closes a bug for.
set(TRIMBO_DEBIAN_REVISION 0trimbo1)
set(TRIMBO_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/trimbo)
include(cmake/Changelog.cmake)

# Files Debian ships compressed; -n keeps the build reproducible.
function(trimbo_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9nc ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endfunction()

install(FILES data/${TRIMBO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(data/${TRIMBO_APP_ID}.metainfo.xml.in ${TRIMBO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${TRIMBO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon theme: the SVG, and PNGs rendered by the window's own icon code.
install(FILES data/${TRIMBO_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
add_executable(render_icons scripts/render_icons.cpp)
target_link_libraries(render_icons PRIVATE trimbo_lib)
set(TRIMBO_ICONS ${CMAKE_CURRENT_BINARY_DIR}/icons)
add_custom_command(OUTPUT ${TRIMBO_ICONS}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TRIMBO_ICONS}
    COMMAND render_icons ${TRIMBO_ICONS} ${TRIMBO_APP_ID}
    COMMAND ${CMAKE_COMMAND} -E touch ${TRIMBO_ICONS}/stamp
    DEPENDS render_icons data/${TRIMBO_APP_ID}.svg data/${TRIMBO_APP_ID}-small.svg VERBATIM)
add_custom_target(trimbo_icons ALL DEPENDS ${TRIMBO_ICONS}/stamp)
install(DIRECTORY ${TRIMBO_ICONS}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        FILES_MATCHING PATTERN "*.png")

trimbo_gzip(${PROJECT_SOURCE_DIR}/data/trimbo.1 ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The documentation folder Debian asks of every package: the copyright file,
# the upstream changelog and the package's own.
file(CONFIGURE OUTPUT changelog.Debian CONTENT "${TRIMBO_DEBIAN_CHANGELOG}")
trimbo_gzip(${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
trimbo_gzip(${TRIMBO_CHANGELOG} ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(trimbo_docs ALL DEPENDS
    ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz
    ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
    ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES data/copyright
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz
              ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
        DESTINATION ${TRIMBO_DOC_DIR})
# The schema of --json, for the scripts that read it.
install(FILES docs/trimbo-output.schema.json DESTINATION ${TRIMBO_DOC_DIR})

# A stripped binary keeps the compiler's version notes; Debian's strip drops them.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trimbo\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trimbo)
set(CPACK_PACKAGE_VENDOR "Quellix Software")
set(CPACK_PACKAGE_CONTACT "${TRIMBO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "compact the SQLite databases of web browsers and mail clients")
# Debian shows the description as it stands: lines of at most 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Trimbo is for anyone whose web browser or mail client has grown slow over
the years. It finds the profiles of Firefox, Chrome, Chromium, Brave,
Vivaldi, Opera, Edge, Thunderbird and other programs of the Firefox and
Chromium families, Viber, Syncthing and Plex Media Server, Flatpak and Snap
installs included, and compacts their SQLite databases with SQLite's own
VACUUM, showing the sizes before and after: smaller databases (about 13 % on
aged browser histories), read from disk in key order again (whole-table reads
from a cold cache 2-6x faster). Files with nothing to win are left alone. It
never touches credential
stores (saved passwords, keys and certificates), leaves damaged databases
alone and refuses to work on a program that is running. It has a window and
a command line for scripts.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quellix.com/trimbo/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TRIMBO_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugins are loaded at run time, so no library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Only the installed files go in, not the test and benchmark programs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Trimbo;ALL;/")
include(CPack)
