# Install script of the Windows package: strips the DLLs it installed
# (vemaru_dlls, paths in the package; vemaru_strip, the strip program).
foreach(dll IN LISTS vemaru_dlls)
  set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${dll}")
  execute_process(COMMAND ${vemaru_strip} --strip-unneeded ${path} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip '${path}'")
  endif()
endforeach()
