# The Debian package, made with `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora Labs")
set(CPACK_PACKAGE_CONTACT "Velmora Labs <desktop@velmora.chat>")
# The synopsis: Debian wants it not to begin with the package's name.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat on Velmora from your desktop")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.chat")
# The synopsis is the summary above; CPack indents these lines into the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Desktop client of the Velmora chat service: the Velmora web application in
its own window, with desktop notifications, a tray icon, start at login and
a remembered window.")
# Library packages come from dpkg-shlibdeps, which reads every ELF file in the package: the
# toolkit packages come from the private GUI library in lib/velmora, which no packaged
# program links (the launcher loads it by path), so it needs no shlibs entry of its own.
# WebKit plays and captures media through GStreamer, whose plugins are separate packages
# that no library links to. Spelling is checked with the system's hunspell dictionaries;
# English is recommended, other languages come with their own hunspell-* packages. Page
# content runs in WebKit's sandbox, which starts through bubblewrap and reaches D-Bus through
# xdg-dbus-proxy: programs, not libraries, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, bubblewrap, xdg-dbus-proxy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-gl, gstreamer1.0-libav, gstreamer1.0-pipewire, xdg-utils, hunspell-en-us")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-plugins-bad")
# No maintainer scripts. CPack gives any package with a shared object one level under
# /usr/lib a postinst and a postrm that run ldconfig, and leaves them out only when
# CONTROL_EXTRA names scripts of those names. The GUI library is private in lib/velmora,
# which the dynamic loader never searches, so ldconfig has nothing to do there. The names
# below are never written: CPack adds only the files of the list that exist, and says so
# for the others ("missing file") in its own output.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_BINARY_DIR}/no-maintainer-scripts/postinst;${CMAKE_BINARY_DIR}/no-maintainer-scripts/postrm")

include(CPack)
