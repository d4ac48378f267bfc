# The Debian package (scripts/package): brevio, skerra and vpctl, their man pages, the
# label file and the user's guide, the desktop entry and icons, and the system service.
# Everything in it comes from the install rules; CPack turns them into a .deb.
include(GNUInstallDirs)

# Relocations read-only and bound at start in the shipped programs, as Debian builds its own.
foreach(_program brevio skerra vpctl)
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

# The system service, where systemd looks for the units of packages (/usr/lib/systemd/system
# in the package; /usr/local/lib/systemd/system after cmake --install --prefix /usr/local).
install(FILES ${CMAKE_SOURCE_DIR}/data/brevio.service DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevio)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brevio developers")
set(CPACK_PACKAGE_CONTACT "The Brevio developers <brevio@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live access to a Davis Vantage Pro weather station console")
# The summary above is the synopsis line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brevio talks to a Davis Vantage Pro console through a serial or USB data
logger or a TCP/IP data logger and keeps its LOOP stream running. It
derives dew point, heat index, wind chill, station pressure, altimeter
settings and sea-level pressures, keeps running statistics, shows them in
a window, uploads to Weather Underground, sends CWOP/APRS reports through
its companion skerra, writes data files for other programs and keeps the
console clock in step.
.
The package holds brevio, skerra and the console tool vpctl, and a
sandboxed system service that runs brevio headless as the user brevio
with its data in /var/lib/brevio. The service is not enabled at install.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts make the user brevio with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
                                       ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
                                       ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
