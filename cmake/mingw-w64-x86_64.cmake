# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, so that std::thread and std::mutex work).
#
# A Qt built for mingw (scripts/build-qt-mingw) is found through VEMARU_QT_PREFIX,
# given on the command line or in the environment; its programs (moc, rcc, uic)
# are the host's own Qt 6 tools.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEMARU_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEMARU_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEMARU_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEMARU_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEMARU_MINGW_TRIPLE})
if(NOT VEMARU_QT_PREFIX AND DEFINED ENV{VEMARU_QT_PREFIX})
  set(VEMARU_QT_PREFIX $ENV{VEMARU_QT_PREFIX})
endif()
# Else the build in the cache, once scripts/build-qt-mingw has made it.
if(NOT VEMARU_QT_PREFIX)
  execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build-qt-mingw --prefix
                  OUTPUT_VARIABLE cached_qt OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${cached_qt}/.complete")
    set(VEMARU_QT_PREFIX ${cached_qt})
  endif()
endif()
# try_compile projects read this file again: they get the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VEMARU_QT_PREFIX)
if(VEMARU_QT_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VEMARU_QT_PREFIX})
  list(APPEND CMAKE_PREFIX_PATH ${VEMARU_QT_PREFIX})
  set(QT_HOST_PATH /usr CACHE PATH "The host's Qt, whose tools a cross build runs")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "The host Qt's CMake packages")
endif()
# Programs run on the build machine; libraries, headers and packages are the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
