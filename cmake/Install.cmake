# Installation layout and the Debian package.
#
# The program finds its help at <prefix>/share/tolvane/tolvane.html when there is none
# beside it, so the help and its pictures go there.

include(GNUInstallDirs)

set(TOLVANE_RESOURCES ${CMAKE_SOURCE_DIR}/resources)

# The help's pictures beside the build's copy of the help, so F1 in build/ shows them too.
file(GLOB _help_pictures RELATIVE ${TOLVANE_RESOURCES}/help ${TOLVANE_RESOURCES}/help/*)
foreach(_picture IN LISTS _help_pictures)
  configure_file(${TOLVANE_RESOURCES}/help/${_picture} ${CMAKE_BINARY_DIR}/help/${_picture} COPYONLY)
endforeach()

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tolvane-cli)
  install(TARGETS tolvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES ${TOLVANE_RESOURCES}/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(_size 16 32 48 64 128 256)
  install(FILES ${TOLVANE_RESOURCES}/icons/tolvane-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME tolvane.png)
endforeach()

install(FILES ${TOLVANE_RESOURCES}/tolvane.html DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane)
if(_help_pictures)
  install(DIRECTORY ${TOLVANE_RESOURCES}/help DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane)
endif()

# Manual pages go in compressed, as Debian wants them; man reads either.
find_program(TOLVANE_GZIP gzip)
set(_man_pages ${TOLVANE_RESOURCES}/tolvane.1)
if(TARGET tolvane-cli AND EXISTS ${CMAKE_SOURCE_DIR}/cli/tolvane-cli.1)
  list(APPEND _man_pages ${CMAKE_SOURCE_DIR}/cli/tolvane-cli.1)
endif()
set(_man_outputs)
foreach(_page IN LISTS _man_pages)
  get_filename_component(_name ${_page} NAME)
  if(TOLVANE_GZIP)
    set(_out ${CMAKE_BINARY_DIR}/man/${_name}.gz)
    # -n keeps the name and time out of the archive, so the package is reproducible.
    add_custom_command(OUTPUT ${_out}
                       COMMAND ${CMAKE_COMMAND} -E copy ${_page} ${CMAKE_BINARY_DIR}/man/${_name}
                       COMMAND ${TOLVANE_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/${_name}
                       DEPENDS ${_page} VERBATIM)
    list(APPEND _man_outputs ${_out})
    install(FILES ${_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(_man_outputs)
  add_custom_target(tolvane_man ALL DEPENDS ${_man_outputs})
endif()

# --- Debian package: cpack --config <build>/CPackConfig.cmake -G DEB ---
set(TOLVANE_MAINTAINER "Tolvane maintainers <maintainers@tolvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane")
set(CPACK_PACKAGE_CONTACT "${TOLVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor for the NG image lists of 2ch browsers")
set(CPACK_PACKAGE_DESCRIPTION
    "Tolvane opens, edits, merges and saves the NG image lists (NGFiles.txt) of\n\
2ch dedicated browsers: lists of NG hashes with comments, kept in CP932.\n\
It hashes image files, harvests NG entries and images from threads, and\n\
takes registration requests from a running browser. Japanese interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build carries debug information; the package does not need it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names every runtime library package with its least version; where it
# is missing the list is written out by hand.
find_program(TOLVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOLVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libwxgtk3.2-1, libwxbase3.2-1, libcurl4, libssl3, libboost-regex1.74.0, libc6, libstdc++6")
endif()
# Without a Japanese font every label is boxes; the theme's trigger refreshes the icon cache.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hicolor-icon-theme, fonts-noto-cjk | fonts-ipafont-gothic")

include(CPack)
