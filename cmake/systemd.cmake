# The watcher's service template, in the folder where packages put their units: relative to
# the install prefix (/usr/lib/systemd/system for the package), so that an install elsewhere
# (--prefix, DESTDIR) writes nothing outside it.
set(KORVADESK_SYSTEMD_UNIT_DIR lib/systemd/system CACHE PATH
    "Where korvadesk-watch@.service is installed (relative: below the install prefix)")
# Build folders configured before keep the old absolute default in their cache.
if(KORVADESK_SYSTEMD_UNIT_DIR STREQUAL "/usr/lib/systemd/system")
  set_property(CACHE KORVADESK_SYSTEMD_UNIT_DIR PROPERTY VALUE lib/systemd/system)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/data/systemd/korvadesk-watch@.service
        DESTINATION ${KORVADESK_SYSTEMD_UNIT_DIR} COMPONENT korvadesk)
