# Shell completion of korvadesk-cli, installed where Debian's bash-completion and zsh look:
# /usr/share/bash-completion/completions/korvadesk-cli (loaded on first use of the command)
# and /usr/share/zsh/vendor-completions/_korvadesk-cli; part of the korvadesk package.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/data/completion/korvadesk-cli.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME korvadesk-cli COMPONENT korvadesk)
install(FILES ${PROJECT_SOURCE_DIR}/data/completion/_korvadesk-cli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT korvadesk)
