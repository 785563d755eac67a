# The weekly background run: systemd user units in share/systemd/user, where
# the user manager looks for units of installed packages. The service starts
# the installed binary, so it is written at install time, when the prefix is
# known (CPack installs with its own); an unpacked copy writes units of its own.
set(TRIMBO_UNITS_DIR ${CMAKE_CURRENT_BINARY_DIR}/systemd-units)
install(CODE "
    set(TRIMBO_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trimbo\")
    configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/data/trimbo-compact.service.in\"
                   \"${TRIMBO_UNITS_DIR}/trimbo-compact.service\" @ONLY)
")
install(FILES ${TRIMBO_UNITS_DIR}/trimbo-compact.service data/trimbo-compact.timer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/systemd/user)
