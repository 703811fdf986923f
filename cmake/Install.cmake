# Installation layout and the two Debian packages.
#
# Component gui is the package tolvane (the program and everything a desktop shows of it),
# component cli the package tolvane-cli (the companion, which links no GUI library).
# The program finds its help at <prefix>/share/tolvane/tolvane.html when there is none
# beside it, so the help and its pictures go there.

include(GNUInstallDirs)

set(TOLVANE_RESOURCES ${CMAKE_SOURCE_DIR}/resources)
set(TOLVANE_MAINTAINER "Tolvane developers <maintainers@users.noreply.c-seed-ff57c1aa.example>"
    CACHE STRING "Maintainer field of the Debian packages and contact of the copyright file")
# Build folders made before the real default still hold the old placeholder.
if(TOLVANE_MAINTAINER MATCHES "\\.invalid>$")
  set(TOLVANE_MAINTAINER "Tolvane developers <maintainers@users.noreply.c-seed-ff57c1aa.example>"
      CACHE STRING "Maintainer field of the Debian packages and contact of the copyright file" FORCE)
endif()
set(TOLVANE_HOMEPAGE "https://tolvane.example"
    CACHE STRING "Project site: the packages' Homepage, the AppStream addresses and screenshots")
# Never changes once published: software centres know the program by it.
set(TOLVANE_APPSTREAM_ID example.tolvane.Tolvane)
set(TOLVANE_MIME_TYPE text/x-2ch-nglist)

# Directories made by the install are 755 whatever the umask of whoever builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The help's pictures beside the build's copy of the help, so F1 in build/ shows them too.
file(GLOB _help_pictures RELATIVE ${TOLVANE_RESOURCES}/help ${TOLVANE_RESOURCES}/help/*)
foreach(_picture IN LISTS _help_pictures)
  configure_file(${TOLVANE_RESOURCES}/help/${_picture} ${CMAKE_BINARY_DIR}/help/${_picture} COPYONLY)
endforeach()

# --- the program ---
install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
# The window module, private to the program (it finds it there).
install(TARGETS tolvane_window LIBRARY DESTINATION libexec/tolvane COMPONENT gui)
install(FILES ${TOLVANE_RESOURCES}/tolvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT gui)
# Named after the package, as shared-mime-info's trigger expects.
install(FILES ${TOLVANE_RESOURCES}/tolvane-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME tolvane.xml COMPONENT gui)
configure_file(${TOLVANE_RESOURCES}/tolvane.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/${TOLVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${TOLVANE_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT gui)

foreach(_size 16 32 48 64 128 256)
  install(FILES ${TOLVANE_RESOURCES}/icons/tolvane-${_size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps
          RENAME tolvane.png COMPONENT gui)
endforeach()

install(FILES ${TOLVANE_RESOURCES}/tolvane.html DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane COMPONENT gui)
if(_help_pictures)
  install(DIRECTORY ${TOLVANE_RESOURCES}/help DESTINATION ${CMAKE_INSTALL_DATADIR}/tolvane COMPONENT gui)
endif()

# --- the companion ---
if(TARGET tolvane-cli)
  install(TARGETS tolvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
endif()

# --- manual pages, copyright and changelog: version and date filled in, then gzip -9n ---
# -n keeps the name and time out of the archives, so the packages are reproducible.
find_program(TOLVANE_GZIP gzip REQUIRED)
find_program(TOLVANE_DATE date REQUIRED)
execute_process(COMMAND ${TOLVANE_DATE} -u -R -d "${TOLVANE_RELEASE_DATE} 12:00:00"
                OUTPUT_VARIABLE TOLVANE_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

# The licences of what each package links, for its copyright file.
set(_core_licences
" .
 Boost.Regex (libboost-regex1.74.0): BSL-1.0
 ICU, for search folding and through Boost.Regex (libicu72): Unicode-DFS-2016 (ICU licence)
 libcurl (libcurl4): curl (an MIT/X-style licence)
 OpenSSL 3 (libssl3): Apache-2.0
 GNU C library (libc6): LGPL-2.1+
 GNU C++ runtime (libstdc++6, libgcc-s1): GPL-3+ with the GCC Runtime Library Exception")
set(_gui_licences
" .
 wxWidgets 3.2 (libwxgtk3.2-1, libwxbase3.2-1): wxWindows Library Licence 3.1
 GTK 3, GLib, Pango, Cairo, GDK-Pixbuf, through wxWidgets: LGPL-2.1+ (Cairo: LGPL-2.1
 or MPL-1.1)
 Expat, libpng, zlib, libjpeg-turbo, libtiff, through wxWidgets: MIT, libpng, Zlib,
 IJG and BSD-3-Clause, libtiff licences")

set(_gz_outputs)
# tolvane_gz(SOURCE NAME DESTINATION COMPONENT): configure SOURCE, gzip it as NAME.gz, install.
function(tolvane_gz source name destination component)
  set(_plain ${CMAKE_BINARY_DIR}/${component}-files/${name})
  configure_file(${source} ${_plain} @ONLY)
  set(_out ${_plain}.gz)
  add_custom_command(OUTPUT ${_out}
                     COMMAND ${TOLVANE_GZIP} -9 -n -c ${_plain} > ${_out}
                     DEPENDS ${_plain} ${source})
  set(_gz_outputs ${_gz_outputs} ${_out} PARENT_SCOPE)
  install(FILES ${_out} DESTINATION ${destination} COMPONENT ${component})
endfunction()

foreach(_component gui cli)
  if(_component STREQUAL gui)
    set(TOLVANE_PACKAGE tolvane)
    set(TOLVANE_LINKED_LICENCES "${_gui_licences}\n${_core_licences}")
    set(_page ${TOLVANE_RESOURCES}/tolvane.1)
  elseif(TARGET tolvane-cli)
    set(TOLVANE_PACKAGE tolvane-cli)
    set(TOLVANE_LINKED_LICENCES "${_core_licences}")
    set(_page ${CMAKE_SOURCE_DIR}/cli/tolvane-cli.1)
  else()
    continue()
  endif()
  set(_doc ${CMAKE_INSTALL_DATADIR}/doc/${TOLVANE_PACKAGE})
  configure_file(${TOLVANE_RESOURCES}/debian/copyright.in ${CMAKE_BINARY_DIR}/${_component}-files/copyright @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${_component}-files/copyright DESTINATION ${_doc} COMPONENT ${_component})
  tolvane_gz(${TOLVANE_RESOURCES}/debian/changelog.in changelog ${_doc} ${_component})
  get_filename_component(_page_name ${_page} NAME)
  tolvane_gz(${_page} ${_page_name} ${CMAKE_INSTALL_MANDIR}/man1 ${_component})
  # The Japanese page (UTF-8, as man-db reads pages under man/ja) beside its source: NAME.ja.1.
  string(REGEX REPLACE "\\.1$" ".ja.1" _page_ja ${_page})
  tolvane_gz(${_page_ja} ja/${_page_name} ${CMAKE_INSTALL_MANDIR}/ja/man1 ${_component})
  # The plain pages too, for man -l in the build folder.
  configure_file(${_page} ${CMAKE_BINARY_DIR}/man/${_page_name} @ONLY)
  configure_file(${_page_ja} ${CMAKE_BINARY_DIR}/man/ja/${_page_name} @ONLY)
endforeach()
add_custom_target(tolvane_docs ALL DEPENDS ${_gz_outputs})

# --- Debian packages: cpack --config <build>/CPackConfig.cmake -G DEB ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolvane developers")
set(CPACK_PACKAGE_CONTACT "${TOLVANE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build carries debug information; the packages do not need it.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL gui)
if(TARGET tolvane-cli)
  list(APPEND CPACK_COMPONENTS_ALL cli)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOLVANE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE tolvane)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps names every runtime library package with its least version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_GUI_PACKAGE_NAME tolvane)
set(CPACK_DEBIAN_GUI_DESCRIPTION "editor for the NG image lists of 2ch browsers
Tolvane opens, edits, merges and saves the NG image lists (NGFiles.txt) of
2ch dedicated browsers: lists of NG hashes with comments, kept in CP932.
It hashes image files, harvests NG entries and images from threads, and
takes registration requests from a running browser. Japanese interface.")
# F1 opens the help through xdg-open; without a Japanese font every label is boxes;
# the theme's trigger refreshes the icon cache.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS
    "xdg-utils, hicolor-icon-theme, fonts-noto-cjk | fonts-ipafont-gothic")
set(CPACK_DEBIAN_GUI_PACKAGE_SUGGESTS "tolvane-cli")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME tolvane-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION "NG image list tool for scripts, without a display
tolvane-cli does the list work of Tolvane from the command line: it hashes
image files, merges, normalizes and checks NG image lists (NGFiles.txt),
harvests NG entries and images from 2ch threads, and applies the requests
of a 2ch browser to a list. It needs no display and no GUI library.")

include(CPack)
