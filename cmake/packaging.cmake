# Installation as a desktop application: binaries, desktop entry, AppStream metainfo, theme
# icons and man pages. Two components, one per Debian package (debian/rules installs each
# into its own tree): korvadesk (the window, the command line and the probe helper) and
# korvadesk-device (the stand-in device).
include(GNUInstallDirs)

set(KORVADESK_APP_ID org.korvadesk.Korvadesk)
set(KORVADESK_DATA_DIR ${PROJECT_SOURCE_DIR}/data)

install(TARGETS korvadesk korvadesk-cli korvadesk-probe
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvadesk)
install(TARGETS korvadesk-device
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT korvadesk-device)

install(FILES ${KORVADESK_DATA_DIR}/${KORVADESK_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT korvadesk)

string(TIMESTAMP KORVADESK_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${KORVADESK_DATA_DIR}/${KORVADESK_APP_ID}.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${KORVADESK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${KORVADESK_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT korvadesk)

install(FILES ${KORVADESK_DATA_DIR}/icons/korvadesk.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${KORVADESK_APP_ID}.svg COMPONENT korvadesk)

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
install(DIRECTORY ${KORVADESK_ICON_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        COMPONENT korvadesk)

# Every man page of data/man goes with its program's package; the packaging compresses them.
file(GLOB KORVADESK_MAN_PAGES CONFIGURE_DEPENDS ${KORVADESK_DATA_DIR}/man/*.1)
foreach(page ${KORVADESK_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  if(name STREQUAL "korvadesk-device.1")
    set(component korvadesk-device)
  else()
    set(component korvadesk)
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endforeach()

# The least rights of the roles of a shared PostgreSQL fleet database, for its administrator.
install(FILES ${KORVADESK_DATA_DIR}/postgresql/roles.sql
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT korvadesk)
