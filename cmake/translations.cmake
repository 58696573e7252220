# The window's translations: each data/translations/korvadesk_<lang>.ts becomes
# korvadesk_<lang>.qm at build time (lrelease), in translations/ beside the built program,
# where the program looks first, and is installed to share/korvadesk/translations.
find_program(KORVADESK_LRELEASE NAMES lrelease PATHS /usr/lib/qt6/bin NO_DEFAULT_PATH)
if(NOT KORVADESK_LRELEASE)
  find_program(KORVADESK_LRELEASE NAMES lrelease-qt6 lrelease6)
endif()
if(NOT KORVADESK_LRELEASE)
  message(FATAL_ERROR "lrelease (Qt 6) not found: install qt6-l10n-tools")
endif()

set(KORVADESK_QM_DIR ${CMAKE_BINARY_DIR}/translations)
file(GLOB KORVADESK_TS_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/translations/korvadesk_*.ts)
set(KORVADESK_QM_FILES)
foreach(ts ${KORVADESK_TS_FILES})
  get_filename_component(name ${ts} NAME_WE)
  set(qm ${KORVADESK_QM_DIR}/${name}.qm)
  add_custom_command(OUTPUT ${qm}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVADESK_QM_DIR}
    COMMAND ${KORVADESK_LRELEASE} -silent ${ts} -qm ${qm}
    DEPENDS ${ts}
    COMMENT "Making ${name}.qm")
  list(APPEND KORVADESK_QM_FILES ${qm})
endforeach()
add_custom_target(korvadesk-translations ALL DEPENDS ${KORVADESK_QM_FILES})
add_dependencies(korvadesk korvadesk-translations)

if(NOT KORVADESK_SANITIZE AND NOT KORVADESK_FUZZ)
  include(GNUInstallDirs)
  install(FILES ${KORVADESK_QM_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/korvadesk/translations
          COMPONENT korvadesk)
endif()
