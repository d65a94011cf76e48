# The Windows package: the executables in bin/, zipped by `cpack -G ZIP`. A window program
# built with Qt also gets the Qt libraries and plugins it needs there, from windeployqt.

if(QUORVIA_BUILD_WINDOW)
    find_program(QUORVIA_WINDEPLOYQT windeployqt HINTS ${Qt6_DIR}/../../../bin)
    if(QUORVIA_WINDEPLOYQT)
        install(CODE "execute_process(COMMAND \"${QUORVIA_WINDEPLOYQT}\" --no-translations
                      \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorvia.exe\" COMMAND_ERROR_IS_FATAL ANY)")
    else()
        message(WARNING "windeployqt not found: the package will lack the Qt libraries")
    endif()
endif()

set(CPACK_PACKAGE_NAME Quorvia)
set(CPACK_PACKAGE_VENDOR Tolvane)
set(CPACK_GENERATOR ZIP)
include(CPack)
