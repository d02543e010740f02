# Where installed things go (GNU directory names below the prefix), and the
# install rule of one program. Included before any program is declared;
# cmake/package.cmake adds the libraries, headers and packages at the end.
include(GNUInstallDirs)

# dulo_install_program(<target> [bin|libexec|none])
#   Installs a program in bin (the default) or in libexec/dulo, with a run
#   path relative to its own place, so that an installed tree can be moved.
function(dulo_install_program target)
  set(where ${ARGN})
  if(NOT where)
    set(where bin)
  endif()
  if(where STREQUAL "none")
    return()
  elseif(where STREQUAL "bin")
    set(dest ${CMAKE_INSTALL_BINDIR})
  elseif(where STREQUAL "libexec")
    set(dest ${CMAKE_INSTALL_LIBEXECDIR}/dulo)
  else()
    message(FATAL_ERROR "dulo_add_program(${target}): INSTALL is bin, libexec or none, not '${where}'")
  endif()
  file(RELATIVE_PATH to_lib /prefix/${dest} /prefix/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
  install(TARGETS ${target} RUNTIME DESTINATION ${dest})
endfunction()
