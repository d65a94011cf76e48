# Desktop integration (menu entry, icons, AppStream data, manual page) and the Debian package.
# The executables' own install rules live with their targets.

# One reverse-DNS id names the desktop file, the icon and the AppStream component, so that
# software centres and menus tie them together.
set(QUORVIA_APP_ID org.quorvia.Quorvia)
set(quorvia_app_data ${CMAKE_SOURCE_DIR}/app/data)

install(FILES ${quorvia_app_data}/${QUORVIA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The AppStream data point at the maker's site, so a packager who sets the real host sets it
# here too; screenshots are fetched by software centres, which want https.
string(REGEX REPLACE "^http:" "https:" QUORVIA_SECURE_SITE_URL ${QUORVIA_UPDATE_SITE_URL})
configure_file(${quorvia_app_data}/${QUORVIA_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${QUORVIA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QUORVIA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons: the window's own SVG and the PNG sizes rendered from it at build time (ui/CMakeLists.txt),
# for panels and menus that do not draw SVG.
foreach(size IN LISTS QUORVIA_ICON_SIZES)
    install(FILES ${QUORVIA_ICON_DIR}/${size}x${size}/quorvia.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${QUORVIA_APP_ID}.png)
endforeach()
install(FILES ${QUORVIA_ICON_SVG}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUORVIA_APP_ID}.svg)

# The manual page is made from the tool's own --help and --version, so it cannot drift from
# them, plus the sections --help has no room for; compressed without a time stamp, as Debian
# installs manual pages.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)
set(quorvia_man_dir ${CMAKE_BINARY_DIR}/man)
set(quorvia_convert_man ${quorvia_man_dir}/quorvia-convert.1)
add_custom_command(OUTPUT ${quorvia_convert_man}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${quorvia_man_dir}
    COMMAND ${HELP2MAN} --no-info --section=1
            "--name=wrap PNG pictures into SVG documents and draw SVG documents as PNG"
            --include=${quorvia_app_data}/quorvia-convert.h2m
            --output=${quorvia_convert_man} $<TARGET_FILE:quorvia-convert>
    COMMAND ${GZIP} -n -9 -f ${quorvia_convert_man}
    DEPENDS quorvia-convert ${quorvia_app_data}/quorvia-convert.h2m
    COMMENT "Generating the quorvia-convert manual page"
    VERBATIM)
# The window's page is written by hand, the program having no --help to make it from; only
# its version is filled in, into a copy beside it, as gzip removes the file it compresses.
set(quorvia_man ${quorvia_man_dir}/quorvia.1)
configure_file(${quorvia_app_data}/quorvia.1.in ${quorvia_man}.in @ONLY)
add_custom_command(OUTPUT ${quorvia_man}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${quorvia_man}.in ${quorvia_man}
    COMMAND ${GZIP} -n -9 -f ${quorvia_man}
    DEPENDS ${quorvia_man}.in
    COMMENT "Compressing the quorvia manual page"
    VERBATIM)
add_custom_target(quorvia-manpage ALL DEPENDS ${quorvia_convert_man}.gz ${quorvia_man}.gz)
install(FILES ${quorvia_convert_man}.gz ${quorvia_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian package: `make package` (cpack -G DEB in the build folder).
set(CPACK_PACKAGE_NAME quorvia)
set(CPACK_PACKAGE_VERSION ${QUORVIA_VERSION_TEXT})
set(CPACK_PACKAGE_VENDOR Quorvia)
set(CPACK_PACKAGE_CONTACT "Quorvia maintainers <maintainers@tolvane.example>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUORVIA_UPDATE_SITE_URL})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PNG to SVG wrapper and SVG viewer")
set(CPACK_PACKAGE_DESCRIPTION
"Quorvia is a small desktop utility with a Chinese user interface. It wraps
PNG pictures into SVG documents (the PNG file's bytes, Base64-encoded, in one
image element) and shows SVG files and web pages in an embedded web view, from
which the picture can be saved as PNG.

The package also contains quorvia-convert, which writes the same documents from
the command line without a display.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library scan covers the programs and the web view plugin; it cannot see what Qt loads at
# run time: the platform plugins, the SVG icon engine for the window icon, the web engine's
# helper process, Qt's translations of its own dialogs and menus and the engine's locales, and
# a Song/Ming style font so that the Chinese interface never shows boxes.
# The window keeps its native window on the engine's first show through a piece of Qt's
# private interface, which holds only for the Qt it was built against: the package asks for
# that Qt exactly, as Debian's own users of the private interface do.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-base-abi (= ${Qt6Core_VERSION}), qt6-qpa-plugins, libqt6svg6, libqt6webenginecore6-bin, qt6-translations-l10n, fonts-arphic-uming")
set(CPACK_GENERATOR DEB)
include(CPack)
