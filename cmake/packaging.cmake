# Installation as a desktop application (binaries, desktop entry, AppStream metainfo,
# theme icons, man pages) and the Debian package built from it by CPack.
include(GNUInstallDirs)

set(KORVADESK_APP_ID org.korvadesk.Korvadesk)
set(KORVADESK_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS korvadesk korvadesk-cli korvadesk-device RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${KORVADESK_DATA_DIR}/${KORVADESK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

string(TIMESTAMP KORVADESK_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${KORVADESK_DATA_DIR}/${KORVADESK_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${KORVADESK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${KORVADESK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${KORVADESK_DATA_DIR}/icons/korvadesk.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KORVADESK_APP_ID}.svg)

# The PNG sizes are painted at build time by the same code as the About picture.
set(KORVADESK_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(KORVADESK_ICON_PNGS)
foreach(size 16 32 48 64 128 256)
  list(APPEND KORVADESK_ICON_PNGS ${KORVADESK_ICON_DIR}/${size}x${size}/apps/${KORVADESK_APP_ID}.png)
endforeach()
add_executable(korvadesk-icon-render tools/icon/main.cpp)
target_link_libraries(korvadesk-icon-render PRIVATE korvadesk_ui)
add_custom_command(OUTPUT ${KORVADESK_ICON_PNGS}
  COMMAND korvadesk-icon-render ${KORVADESK_ICON_DIR}
  DEPENDS korvadesk-icon-render
  COMMENT "Painting the application icon")
add_custom_target(korvadesk-icons ALL DEPENDS ${KORVADESK_ICON_PNGS})
install(DIRECTORY ${KORVADESK_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# Man pages, compressed as Debian keeps them.
set(KORVADESK_MAN_PAGES)
foreach(page korvadesk.1 korvadesk-cli.1)
  set(compressed ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9n -c ${KORVADESK_DATA_DIR}/man/${page} > ${compressed}
    DEPENDS ${KORVADESK_DATA_DIR}/man/${page})
  list(APPEND KORVADESK_MAN_PAGES ${compressed})
endforeach()
add_custom_target(korvadesk-man-pages ALL DEPENDS ${KORVADESK_MAN_PAGES})
install(FILES ${KORVADESK_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvadesk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The Korvadesk developers <developers@korvadesk.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "discover, upgrade and reset the devices on a LAN")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Korvadesk discovers the devices that answer on UDP port 14901, lists their identity,\n"
    "opens their web page, hands one device or a paced batch of devices an upgrade\n"
    "configuration, checks reachability with ICMP echo and takes a device through its\n"
    "factory reset. korvadesk-cli offers the same commands for scripts; korvadesk-device\n"
    "is a stand-in device for trying them out.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap, for the post-install step; without it that step explains the alternative.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
