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

# libxlsxwriter built for mingw (scripts/build-xlsxwriter-mingw), found by
# pkg-config through VEMARU_XLSXWRITER_PREFIX, given on the command line or in
# the environment, else in the cache once the script has built it. The host's
# .pc files name Linux libraries: pkg-config reads the target's alone, and
# without a libxlsxwriter for mingw finds none. (Here, not in the toolchain
# file, so that the builds of Qt and of libxlsxwriter itself go as they did.)
if(CMAKE_CROSSCOMPILING)
  if(NOT VEMARU_XLSXWRITER_PREFIX AND DEFINED ENV{VEMARU_XLSXWRITER_PREFIX})
    set(VEMARU_XLSXWRITER_PREFIX $ENV{VEMARU_XLSXWRITER_PREFIX})
  endif()
  if(NOT VEMARU_XLSXWRITER_PREFIX)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-xlsxwriter-mingw --prefix
                    OUTPUT_VARIABLE cached_xlsxwriter OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(EXISTS "${cached_xlsxwriter}/.complete")
      set(VEMARU_XLSXWRITER_PREFIX ${cached_xlsxwriter})
    endif()
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/${VEMARU_MINGW_TRIPLE}/lib/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  if(VEMARU_XLSXWRITER_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH ${VEMARU_XLSXWRITER_PREFIX})
    set(ENV{PKG_CONFIG_LIBDIR} ${VEMARU_XLSXWRITER_PREFIX}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR})
  endif()
endif()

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

# The programs' icon, made from resources/vemaru.png with icotool (icoutils).
find_program(VEMARU_ICOTOOL icotool REQUIRED)
set(VEMARU_ICO ${PROJECT_BINARY_DIR}/generated/vemaru.ico)
add_custom_command(OUTPUT ${VEMARU_ICO}
  COMMAND ${VEMARU_ICOTOOL} -c -o ${VEMARU_ICO} ${PROJECT_SOURCE_DIR}/resources/vemaru.png
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/vemaru.png
  COMMENT "Making vemaru.ico")
add_custom_target(vemaru_ico DEPENDS ${VEMARU_ICO})

# vemaru_add_windows_resources(<target> <description>): embeds the icon and a
# version record (the project's version, the description) in the program.
function(vemaru_add_windows_resources target description)
  set(VEMARU_RC_NAME ${target})
  set(VEMARU_RC_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/windows/vemaru.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VEMARU_ICO})
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} vemaru_ico)
endfunction()
