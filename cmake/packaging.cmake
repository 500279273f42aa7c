# make package: a .deb of everything install() names, built by CPack in the build directory.
# The package installs under CMAKE_INSTALL_PREFIX, the prefix the man pages and desktop entry name
# (make package configures /usr).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qnkw)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QNKW authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "PC-9801 style FM music player")
set(CPACK_PACKAGE_DESCRIPTION
  "A full-screen, keyboard-driven music player in the manner of an MS-DOS program for the NEC
PC-9801, running on a virtual PC-9801 with a resident sound driver that plays on emulations of the
Yamaha OPN-family sound chips (YM2203, YM2608, YM2612) and the SN76489. It shows in a terminal or a
window of its own, plays S98 and VGM logs imported with fmimport and pieces written in MML with fmc,
and renders them to WAV. Demo pieces are included.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The QNKW authors")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; the glyphs are read at run time, and
# SDL2 (the window and the audio device) and libpulse (the sound server's stream) are loaded at run
# time too, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "unifont, libsdl2-2.0-0, libpulse0")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "less")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox")
include(CPack)
