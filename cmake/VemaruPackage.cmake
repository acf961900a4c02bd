# Installation and the Debian package: cmake --install puts the programs, the
# icon, the desktop entry, the help and the man page in their places;
# cpack -G DEB in the build folder makes vemaru_<version>_<arch>.deb.
# Windows has packages of its own.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/VemaruPackageWindows.cmake)
  return()
endif()

if(TARGET vemaru)
  install(TARGETS vemaru RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET vemaru-csv)
  install(TARGETS vemaru-csv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/vemaru.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/vemaru.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/resources/vemaru.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The desktop program shows the same help from its resources.
install(FILES ${PROJECT_SOURCE_DIR}/resources/help/vemaru.html
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/vemaru-csv.1)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/vemaru-csv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME vemaru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "Vemaru Project")
set(CPACK_PACKAGE_CONTACT "Vemaru Project")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vemaru)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vemaru Project")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Vemaru reads the DOS-text files (Shift_JIS) that the OASYS word processor writes, finds the tables drawn with box-drawing characters and writes their cells as CSV: a desktop program (vemaru) and a command-line converter (vemaru-csv).")
# The libraries come from dpkg-shlibdeps (dpkg-dev); what is loaded at run
# time without being linked is named here: Qt's X11 platform plugin, a
# Japanese font so that no text shows as boxes, Qt's Japanese translations.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")

set(CPACK_GENERATOR DEB)
include(CPack)
