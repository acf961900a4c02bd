# Windows with mingw-w64: the runtime DLLs that the programs need beside them
# and, when cross-compiling, the tests under wine (cmake/wine-emulator).

# gcc's C++ runtime and the posix thread library. Qt's DLLs need them as well,
# so they ship with the programs however these are linked.
set(VEMARU_MINGW_RUNTIME_DLLS)
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "cannot find ${dll} of the mingw-w64 runtime: "
                        "'${CMAKE_CXX_COMPILER} -print-file-name=${dll}' gives '${path}'")
  endif()
  file(REAL_PATH ${path} path)
  list(APPEND VEMARU_MINGW_RUNTIME_DLLS ${path})
endforeach()

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(dll_dirs)
  foreach(dll IN LISTS VEMARU_MINGW_RUNTIME_DLLS)
    get_filename_component(dir ${dll} DIRECTORY)
    list(APPEND dll_dirs ${dir})
  endforeach()
  if(VEMARU_QT_PREFIX)
    list(APPEND dll_dirs ${VEMARU_QT_PREFIX}/bin)
  endif()
  list(REMOVE_DUPLICATES dll_dirs)
  list(JOIN dll_dirs ":" dll_path)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-emulator --dll-path ${dll_path})
endif()
