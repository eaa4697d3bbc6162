# Installing and packaging. The programs' install rules sit beside their targets; data/ holds the
# rest. `cmake --install` lays out the tree (DESTDIR honoured), and CPack makes a Debian package of
# the same tree.

# Libraries go into the multiarch folder (lib/x86_64-linux-gnu) where the platform has one, as
# Debian lays them out, so that the library packages of two architectures install side by side.
# GNUInstallDirs does this by itself only for the prefix /usr. Only the default is set: a folder
# chosen on the command line, plain "lib" included, is kept.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}
      CACHE PATH "Object code libraries (LIBDIR)")
endif()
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
# Each package's description is its own, summary line first: CPack would put the project's summary
# before every component's description, so there is none.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "design short retro sound effects for games
Chirpel FX Generator makes the short sounds of retro games: coins, lasers,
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
# Dependencies come from the binaries. Qt loads its platform plugins at run time, where
# dpkg-shlibdeps cannot see them: the X11 one is in libqt6gui6, which the binary links anyway, and
# the Wayland one has a package of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The export libraries are loaded by soname when an export needs them (src/io/ExportLibraries.cpp),
# libebur128 when a sound is measured (src/io/Loudness.cpp), and libunistring when a sound name is not ASCII (src/io/NameKey.cpp), so dpkg-shlibdeps no
# longer sees them either; chirpel-cli and libchirpel still need them, at the versions their
# symbols files give for the calls made.
set(CHIRPEL_EXPORT_LIBRARY_DEPENDS "libsoxr0 (>= 0.1.0)" "libsndfile1 (>= 1.0.20)"
    "libogg0 (>= 1.0rc3)" "libebur128-1 (>= 1.2.0)" "libunistring2 (>= 0.9.7)")
string(JOIN ", " CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS ${CHIRPEL_EXPORT_LIBRARY_DEPENDS})
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS qt6-wayland)

# One package per install component: the desktop program (chirpel, the component
# "Unspecified"), and the embedding library as Debian splits a library, the shared library
# (libchirpel1, named after its soname, libchirpel.so.1) and what building against it needs
# (libchirpel-dev). The desktop program does not load the library, so neither depends on the
# other.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified library development)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME chirpel)

# The soname's number is CHIRPEL_ABI_VERSION in src/api/CMakeLists.txt, set after this file runs;
# the packaging tests check that the two agree.
set(CHIRPEL_LIBRARY_PACKAGE libchirpel1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${CHIRPEL_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(JOIN ", " CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS ${CHIRPEL_EXPORT_LIBRARY_DEPENDS})
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "library for short retro sound effects in games
libchirpel renders Chirpel FX Generator's sound codes in-process, to the same
bytes as chirpel-cli: finished samples at any rate, a streaming voice for audio
callbacks, and random, preset and mutated sounds. It needs neither Qt nor SDL.
.
This package holds the shared library, libchirpel.so.1.")
# A symbols file, so that a package built against the library depends on the release that
# brought the newest function it calls. data/debian/libchirpel1.symbols gives the release of each
# symbol version of src/api/libchirpel.map (each node holds one release's additions), and
# cmake/DebianControl.cmake lists every exported symbol with it. The shlibs file, from this
# version on, serves tools that read no symbols files.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_CHIRPEL_SYMBOLS_TEMPLATE ${PROJECT_SOURCE_DIR}/data/debian/libchirpel1.symbols)
set(CPACK_CHIRPEL_NM ${CMAKE_NM})

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libchirpel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "library for short retro sound effects in games (development files)
libchirpel renders Chirpel FX Generator's sound codes in-process, to the same
bytes as chirpel-cli: finished samples at any rate, a streaming voice for audio
callbacks, and random, preset and mutated sounds. It needs neither Qt nor SDL.
.
This package holds the C and C++ headers, the static library, the CMake
package Chirpel and the pkg-config files chirpel and chirpel-static.")
# The static library and chirpel-static.pc link what the library's own objects need: the export
# layer's libsoxr, libsndfile and libogg, and io's libunistring (CHIRPEL_EXPORT_LIBRARIES in
# src/api/CMakeLists.txt), by their link names, which their -dev packages hold.
set(CHIRPEL_DEVELOPMENT_DEPENDS "${CHIRPEL_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})" libsoxr-dev
    libsndfile1-dev libogg-dev libunistring-dev)
string(JOIN ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ${CHIRPEL_DEVELOPMENT_DEPENDS})

# Every package carries its copyright and changelog in /usr/share/doc/PACKAGE, its objects are
# stripped as Debian strips them, and the library packages are Multi-Arch: same, activate the
# ldconfig trigger and have the symbols file (see the two scripts).
set(CPACK_CHIRPEL_DOC_FILES ${PROJECT_SOURCE_DIR}/data/doc/copyright
                            ${PROJECT_BINARY_DIR}/data/doc/changelog.gz)
set(CPACK_CHIRPEL_LIBRARY_COMPONENTS library development)
set(CPACK_CHIRPEL_PROGRAM_COMPONENT Unspecified)
set(CPACK_CHIRPEL_LIBRARY_PACKAGES ${CHIRPEL_LIBRARY_PACKAGE} libchirpel-dev)
set(CPACK_CHIRPEL_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianStaging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianControl.cmake)

include(CPack)
