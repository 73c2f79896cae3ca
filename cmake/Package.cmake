# The Debian package, made by `cpack -G DEB` (see scripts/package). Its version is the project's.
set(CPACK_PACKAGE_NAME vindrel)
set(CPACK_PACKAGE_VENDOR "The Vindrel developers")
set(CPACK_PACKAGE_CONTACT "The Vindrel developers <vindrel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show, photograph and record the live video of a Wi-Fi camera")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vindrel shows the live picture of small Wi-Fi cameras (endoscopes, toy and dash"
  "cameras) that serve their own wireless network, takes JPEG photos and records MP4"
  "files. vindrel-capture does the same from scripts and boards without a display. It"
  "also ships vindrel-camsim, a simulated camera on 127.0.0.1 for trying them without"
  "hardware.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/vindrel/vindrel")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
# Depends comes from the shared libraries the programs link, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GLib's TLS, loaded as a module rather than linked: serving over https:// and rtsps:// needs it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS glib-networking)
# Qt's own words in the window's language: the folder chooser's, a message box's buttons. A font with
# Chinese characters: the About box and the About entry keep the original's Chinese texts in every
# language, and show empty boxes without one. xdg-open for PlayBack (which says so when it is missing).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-noto-cjk, xdg-utils")

include(CPack)
