# The distribution's hardening flags for the normal build, the same ones the Debian package
# is built with: what dpkg-buildflags adds for hardening=+all (stack protector, fortified
# functions, format checks, RELRO and BIND_NOW), plus stack clash and control-flow
# protection, which this dpkg does not add yet (debian/rules appends them the same way).
# PIE comes from CMAKE_POSITION_INDEPENDENT_CODE for every build.
set(KORVADESK_HARDENING_EXTRA -fstack-clash-protection -fcf-protection)

# The words of `flag` that hardening=+all adds to what hardening=-all gives.
function(korvadesk_hardening_words flag out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${KORVADESK_DPKG_BUILDFLAGS} --get ${flag}
                  OUTPUT_VARIABLE with OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=-all
                          ${KORVADESK_DPKG_BUILDFLAGS} --get ${flag}
                  OUTPUT_VARIABLE without OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(with UNIX_COMMAND "${with}")
  separate_arguments(without UNIX_COMMAND "${without}")
  list(REMOVE_ITEM with ${without})
  set(${out} ${with} PARENT_SCOPE)
endfunction()

find_program(KORVADESK_DPKG_BUILDFLAGS dpkg-buildflags)
if(KORVADESK_DPKG_BUILDFLAGS)
  korvadesk_hardening_words(CPPFLAGS hardening_cpp)
  korvadesk_hardening_words(CXXFLAGS hardening_compile)
  korvadesk_hardening_words(LDFLAGS hardening_link)
else()
  # What Debian 12's dpkg-buildflags gives, for hosts without it.
  set(hardening_cpp -D_FORTIFY_SOURCE=2)
  set(hardening_compile -fstack-protector-strong -Wformat -Werror=format-security)
  set(hardening_link -Wl,-z,relro -Wl,-z,now)
endif()

# Fortified functions need the optimiser; glibc warns about them in an unoptimised build.
foreach(word ${hardening_cpp})
  if(word MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${word}>")
  else()
    add_compile_options(${word})
  endif()
endforeach()
add_compile_options(${hardening_compile} ${KORVADESK_HARDENING_EXTRA})
add_link_options(${hardening_link})
message(STATUS "Hardening: ${hardening_cpp} ${hardening_compile} ${KORVADESK_HARDENING_EXTRA} "
               "${hardening_link}")
