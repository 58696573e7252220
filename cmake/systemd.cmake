# The watcher's service template, in the folder where packages put their units.
set(KORVADESK_SYSTEMD_UNIT_DIR /usr/lib/systemd/system CACHE PATH
    "Where korvadesk-watch@.service is installed")
install(FILES ${PROJECT_SOURCE_DIR}/data/systemd/korvadesk-watch@.service
        DESTINATION ${KORVADESK_SYSTEMD_UNIT_DIR} COMPONENT korvadesk)
