# Trimbo as a desktop application: menu entry, icon, AppStream data, man page,
# the languages folder that AppLocale looks in, and a Debian package built by
# CPack from these same rules (cpack -G DEB in the build folder).
set(TRIMBO_APP_ID com.quellix.Trimbo)
install(FILES data/${TRIMBO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES data/${TRIMBO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES data/${TRIMBO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Debian installs manual pages compressed; -n keeps the build reproducible.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/data/trimbo.1 > ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz
    DEPENDS data/trimbo.1 VERBATIM)
add_custom_target(trimbo_manpage ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/trimbo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Empty: language files dropped here overlay the built-in English texts.
install(DIRECTORY DESTINATION ${CMAKE_INSTALL_DATADIR}/trimbo/languages)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trimbo)
set(CPACK_PACKAGE_VENDOR "Quellix Software")
set(CPACK_PACKAGE_CONTACT "Quellix Software <support@quellix.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "speed up web browsers by compacting their SQLite databases")
set(CPACK_PACKAGE_DESCRIPTION
    "Trimbo finds the profiles of Firefox, Chrome, Chromium, Brave, Vivaldi, Opera, Edge, \
Thunderbird and more, and compacts their SQLite databases with VACUUM. It has a window \
and a command line, refuses to touch running programs and never touches credential stores.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quellix.com/trimbo/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugins are loaded at run time, so no library names them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Only the installed files go in, not the test and benchmark programs.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};Trimbo;ALL;/")
include(CPack)
