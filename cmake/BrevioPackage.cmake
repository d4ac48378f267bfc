# The Debian packages (scripts/package), one per install component:
#   brevio          brevio (headless only), skerra and vpctl, their man pages, the label
#                   file and the user's guide, the web page (built in), the system service
#   brevio-desktop  brevio-window (the window), the desktop entry and the icons; needs brevio
# Everything in them comes from the install rules; CPack turns them into .debs.
include(GNUInstallDirs)

# Relocations read-only and bound at start in the shipped programs, as Debian builds its own.
foreach(_program brevio brevio-window skerra vpctl)
    if(TARGET ${_program})
        target_link_options(${_program} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
endforeach()

# Man pages: one Markdown source each in docs/man, made into roff by pandoc at build time.
find_program(BREVIO_PANDOC pandoc)
find_program(BREVIO_GZIP gzip)
if(BREVIO_PANDOC AND BREVIO_GZIP)
    set(_pages "")
    foreach(_page brevio skerra vpctl)
        set(_src ${CMAKE_SOURCE_DIR}/docs/man/${_page}.1.md)
        set(_out ${CMAKE_BINARY_DIR}/man/${_page}.1)
        add_custom_command(
            OUTPUT ${_out}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${BREVIO_PANDOC} -s -t man -M "footer=Brevio ${BREVIO_PRODUCT_VERSION}" ${_src} -o ${_out}
            # -n: no name or time stamp in the archive, so the same page gives the same file.
            COMMAND ${BREVIO_GZIP} -9nf ${_out}
            DEPENDS ${_src}
            COMMENT "Man page ${_page}(1)"
            VERBATIM)
        list(APPEND _pages ${_out}.gz)
    endforeach()
    add_custom_target(brevio_man ALL DEPENDS ${_pages})
    install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # brevio-window is brevio with the window: the same page.
    if(TARGET brevio-window)
        file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
        file(CREATE_LINK brevio.1.gz ${CMAKE_BINARY_DIR}/man/brevio-window.1.gz SYMBOLIC)
        install(FILES ${CMAKE_BINARY_DIR}/man/brevio-window.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
                COMPONENT desktop)
    endif()
else()
    message(STATUS "pandoc or gzip missing: no man pages (run scripts/setup)")
endif()

# The changelog as Debian keeps it for a package of its own making.
if(BREVIO_GZIP)
    add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
        COMMAND ${BREVIO_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
        COMMENT "Package changelog")
    add_custom_target(brevio_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
    install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevio)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevio)
# Each package has its own copyright file and changelog, as Debian wants.
if(TARGET brevio-window)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevio-desktop
            COMPONENT desktop)
    if(BREVIO_GZIP)
        install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevio-desktop COMPONENT desktop)
    endif()
endif()

# The system service, where systemd looks for the units of packages (/usr/lib/systemd/system
# in the package; /usr/local/lib/systemd/system after cmake --install --prefix /usr/local).
install(FILES ${CMAKE_SOURCE_DIR}/data/brevio.service ${CMAKE_SOURCE_DIR}/data/brevio@.service
        DESTINATION lib/systemd/system)
# /dev/vantage for the Davis USB data logger, where udev looks for the rules of packages.
install(FILES ${CMAKE_SOURCE_DIR}/data/60-brevio-vantage.rules DESTINATION lib/udev/rules.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brevio developers")
set(CPACK_PACKAGE_CONTACT "The Brevio developers <brevio@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL brevio)
if(TARGET brevio-window)
    list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build names the Debian architecture it builds for (scripts/package --arch).
set(BREVIO_DEB_ARCH "" CACHE STRING "Debian architecture of a cross build (arm64, armhf); empty: this machine's")
if(BREVIO_DEB_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BREVIO_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# brevio: its libraries are found from the binaries (Qt Core, Network, SerialPort,
# HttpServer, WebSockets, libsodium, sqlite3, libmosquitto, libpq); the maintainer scripts make
# the user brevio with adduser.
set(CPACK_DEBIAN_BREVIO_PACKAGE_NAME brevio)
set(CPACK_DEBIAN_BREVIO_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_BREVIO_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
                                              ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
                                              ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_COMPONENT_BREVIO_DESCRIPTION
    "live access to a Davis Vantage Pro weather station console
Brevio talks to a Davis Vantage Pro console through a serial or USB data
logger or a TCP/IP data logger and keeps its LOOP stream running. It
derives dew point, heat index, wind chill, station pressure, altimeter
settings and sea-level pressures, keeps running statistics and a history,
shows them on a live web page, uploads to Weather Underground, sends
CWOP/APRS reports through its companion skerra, publishes to MQTT, writes
data files for other programs and keeps the console clock in step.
.
The package holds brevio (headless), skerra and the console tool vpctl,
and a sandboxed system service that runs brevio headless as the user
brevio with its data in /var/lib/brevio. The service is not enabled at
install. It needs no desktop: the window is in brevio-desktop.")

# brevio-desktop: the window program and what desktops need to offer it.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME brevio-desktop)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION science)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "brevio (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "live access to a Davis Vantage Pro weather station console (window)
The window of Brevio: the live values with their changes coloured, the
trends, the log and the settings dialogs, over the same program logic as
the headless brevio in the package brevio. Run without --headless, brevio
opens it when a display is available; the desktop entry and the icons
come with it.")
include(CPack)
