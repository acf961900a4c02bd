# The Windows packages: cpack in build-windows/ makes
# vemaru-VERSION-windows-x64.zip (and, with NSIS, vemaru-VERSION-windows-x64-setup.exe).
# One folder holds the programs, the DLLs they load (Qt's and the mingw-w64
# runtime), Qt's Windows plugins and Japanese translations, the help, a
# Japanese README.txt and the licences. Only programs that are built go in.

set(vemaru_programs)
foreach(program vemaru vemaru-csv)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION .)
    list(APPEND vemaru_programs ${program})
  endif()
endforeach()

# Qt, for the desktop program: without platforms/qwindows.dll it cannot start.
set(vemaru_dlls)  # the DLLs in the package, for stripping
if(TARGET vemaru)
  # Qt's imported targets are local to the folder that found them.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  # The Qt found (scripts/build-qt-mingw puts the licences and translations there).
  get_filename_component(qt_prefix "${Qt6_DIR}/../../.." ABSOLUTE)
  foreach(file translations/qtbase_ja.qm licenses/LGPL-3.0-only.txt licenses/GPL-3.0-only.txt
               licenses/copyright)
    if(NOT EXISTS ${qt_prefix}/${file})
      message(FATAL_ERROR "the package needs Qt's ${file}, which is not in ${qt_prefix}: "
                          "build Qt with scripts/build-qt-mingw")
    endif()
  endforeach()
  install(FILES $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
          DESTINATION .)
  install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
  install(FILES ${qt_prefix}/translations/qtbase_ja.qm DESTINATION translations)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/windows/qt.conf DESTINATION .)
  list(APPEND vemaru_dlls Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll
                          styles/qwindowsvistastyle.dll)
  # Qt is used under the LGPL 3, which is the GPL 3 with additional permissions;
  # Debian's copyright file names the licences of the libraries Qt bundles.
  install(FILES ${qt_prefix}/licenses/LGPL-3.0-only.txt
                ${qt_prefix}/licenses/GPL-3.0-only.txt
                ${qt_prefix}/licenses/copyright
          DESTINATION licenses/qt)
endif()

# libxlsxwriter, linked in statically with zlib: their licences (Debian's
# copyright file names those of what the library bundles).
if(vemaru_programs AND VEMARU_XLSX AND VEMARU_XLSXWRITER_PREFIX)
  install(FILES ${VEMARU_XLSXWRITER_PREFIX}/licenses/License.txt
                ${VEMARU_XLSXWRITER_PREFIX}/licenses/copyright
          DESTINATION licenses/libxlsxwriter)
  install(FILES ${VEMARU_XLSXWRITER_PREFIX}/licenses/zlib.txt DESTINATION licenses/zlib)
endif()

if(vemaru_programs)
  install(FILES ${VEMARU_MINGW_RUNTIME_DLLS} DESTINATION .)
  foreach(dll IN LISTS VEMARU_MINGW_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    list(APPEND vemaru_dlls ${name})
  endforeach()
  # The runtime's copyrights and licences, as Debian ships them.
  install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright
          DESTINATION licenses/mingw-w64 RENAME gcc-runtime-copyright.txt)
  install(FILES /usr/share/doc/mingw-w64-x86-64-dev/copyright
          DESTINATION licenses/mingw-w64 RENAME winpthreads-copyright.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/help/vemaru.html DESTINATION .)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/README.txt
                 ${PROJECT_BINARY_DIR}/generated/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/generated/README.txt DESTINATION .)
  # The DLLs keep debugging sections (Qt's, the runtime's); the package does without.
  install(CODE "set(vemaru_strip \"${CMAKE_STRIP}\")\nset(vemaru_dlls \"${vemaru_dlls}\")")
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VemaruStripDlls.cmake)
endif()

# Nothing to package before a program builds for Windows.
if(NOT vemaru_programs)
  message(STATUS "No Windows package: neither vemaru nor vemaru-csv is built")
  file(REMOVE ${PROJECT_BINARY_DIR}/CPackConfig.cmake ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
  return()
endif()

set(CPACK_PACKAGE_NAME vemaru)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VENDOR "Vemaru Project")
set(CPACK_PACKAGE_FILE_NAME vemaru-${PROJECT_VERSION}-windows-x64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vemaru)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)

# The installer: Debian's makensis, a Start-menu entry for the desktop program.
find_program(VEMARU_MAKENSIS makensis)
if(VEMARU_MAKENSIS)
  list(APPEND CPACK_GENERATOR NSIS)
  set(CPACK_NSIS_EXECUTABLE ${VEMARU_MAKENSIS})
  # A 64-bit installer: the programs are 64-bit, and wine64 runs no 32-bit one.
  set(CPACK_NSIS_DEFINES "  Target amd64-unicode")
  set(CPACK_NSIS_PACKAGE_NAME "Vemaru ${PROJECT_VERSION}")
  set(CPACK_NSIS_DISPLAY_NAME "Vemaru ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MUI_ICON ${VEMARU_ICO})
  set(CPACK_NSIS_MUI_UNIICON ${VEMARU_ICO})
  set(CPACK_NSIS_INSTALLED_ICON_NAME vemaru.exe)
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  if(TARGET vemaru)
    # The programs are in the installation folder itself, not in bin\\.
    set(CPACK_NSIS_MENU_LINKS vemaru.exe Vemaru vemaru.html "Vemaru のヘルプ")
  endif()
  # Each generator names its file (CPack reads this file once per generator).
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/generated/CPackWindows.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "if(CPACK_GENERATOR STREQUAL \"NSIS\")\n"
       "  set(CPACK_PACKAGE_FILE_NAME \"vemaru-${PROJECT_VERSION}-windows-x64-setup\")\n"
       "endif()\n")
endif()
include(CPack)
