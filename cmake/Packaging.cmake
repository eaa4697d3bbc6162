# Installing and packaging. The programs' install rules sit beside their targets; data/ holds the
# rest. `cmake --install` lays out the tree (DESTDIR honoured), and CPack makes a Debian package of
# the same tree.
include(GNUInstallDirs)
add_subdirectory(${PROJECT_SOURCE_DIR}/data ${PROJECT_BINARY_DIR}/data)

# lintian wants 0755 directories whatever the umask of the build.
set(CHIRPEL_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CHIRPEL_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CHIRPEL_DIRECTORY_PERMISSIONS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chirpel)
set(CPACK_PACKAGE_VENDOR "The Chirpel developers")
set(CPACK_PACKAGE_CONTACT "The Chirpel developers <dev@chirpel.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://chirpel.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "design short retro sound effects for games")
set(CPACK_PACKAGE_DESCRIPTION
    "Chirpel FX Generator makes the short sounds of retro games: coins, lasers,
explosions, power-ups, hits, jumps and blips. Start from a preset or a random
sound, mutate it or shape it with the sliders; every change plays at once, and
an edit history with undo and redo survives a restart.
.
A sound travels as a short text code, through the clipboard or in .bsf files,
and exports as WAV. The command-line tool chirpel-cli renders the same sounds
to the same bytes in build pipelines.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies come from the binaries, the export libraries included. Qt loads its platform
# plugins at run time, where dpkg-shlibdeps cannot see them: the X11 one is in libqt6gui6, which
# the binary links anyway, and the Wayland one has a package of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)

# The desktop program only: the embedding library (install component "library") is for
# developers and stays out of this package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")

include(CPack)
