# The app as a desktop installs it: its menu entry, icons, AppStream metainfo, man pages and the
# package's own documents, installed beside the programs and their data (whose install rules
# stand beside their targets), and the Debian package CPack makes of the whole install
# (scripts/package: `cpack -G DEB`).

set(VIVI_SCREENSHOTS_URL "" CACHE STRING
  "The https address where docs/ is published, for the metainfo's screenshot (empty: none)")
set(VIVI_PACKAGE_MAINTAINER "The Vivicanto developers <developers@vivicanto.invalid>" CACHE STRING
  "The Debian package's maintainer, as \"Name <address>\"")

set(desktop_source ${PROJECT_SOURCE_DIR}/app/desktop)
set(desktop_build ${PROJECT_BINARY_DIR}/desktop)
set(package_docs ${CMAKE_INSTALL_DATADIR}/doc/vivicanto)
find_program(VIVI_HELP2MAN help2man REQUIRED)
find_program(VIVI_GZIP gzip REQUIRED)
set(desktop_outputs)

# vivi_man_page(NAME TARGET SUMMARY): the man page of a program, made from its --help. The program
# is run by its installed NAME (a link to the built one), so that its text names itself so.
function(vivi_man_page name target summary)
  set(link ${desktop_build}/man/${name})
  set(page ${desktop_build}/man/${name}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:${target}> ${link}
    COMMAND ${VIVI_HELP2MAN} --no-info --section 1 --name ${summary}
            --version-string ${PROJECT_VERSION} --output ${page} ${link}
    COMMAND ${VIVI_GZIP} -n -9 -f ${page}
    DEPENDS ${target}
    COMMENT "Writing the man page of ${name}"
    VERBATIM)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  set(desktop_outputs ${desktop_outputs} ${page}.gz PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${desktop_build}/man)
vivi_man_page(vivicanto-render render "render a singing photo film without a window")
if(VIVI_BUILD_UI)
  vivi_man_page(vivicanto vivicanto "bring the face in a still photo to life")

  configure_file(${desktop_source}/vivicanto.desktop.in ${desktop_build}/${VIVI_APP_ID}.desktop
    @ONLY)
  set(VIVI_APPSTREAM_SCREENSHOTS "")
  if(VIVI_SCREENSHOTS_URL)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${desktop_source}/screenshots.xml.in)
    file(READ ${desktop_source}/screenshots.xml.in screenshots)
    string(CONFIGURE "${screenshots}" VIVI_APPSTREAM_SCREENSHOTS @ONLY)
  endif()
  configure_file(${desktop_source}/vivicanto.metainfo.xml.in
    ${desktop_build}/${VIVI_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${desktop_build}/${VIVI_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${desktop_build}/${VIVI_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The icon as drawn, and the sizes desktops look for made from it.
  set(icon ${desktop_source}/vivicanto.svg)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${VIVI_APP_ID}.svg)
  find_program(VIVI_RSVG_CONVERT rsvg-convert REQUIRED)
  foreach(size 48 64 128 256 512)
    set(folder ${desktop_build}/icons/${size}x${size})
    add_custom_command(
      OUTPUT ${folder}/${VIVI_APP_ID}.png
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${VIVI_RSVG_CONVERT} --width ${size} --height ${size}
              --output ${folder}/${VIVI_APP_ID}.png ${icon}
      DEPENDS ${icon}
      COMMENT "Drawing the ${size} px icon"
      VERBATIM)
    install(FILES ${folder}/${VIVI_APP_ID}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    list(APPEND desktop_outputs ${folder}/${VIVI_APP_ID}.png)
  endforeach()
endif()

# The package's documents: its copyright and changelog, where Debian keeps them.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${desktop_build}/changelog.Debian
  @ONLY)
add_custom_command(
  OUTPUT ${desktop_build}/changelog.Debian.gz
  COMMAND ${VIVI_GZIP} -n -9 -k -f ${desktop_build}/changelog.Debian
  DEPENDS ${desktop_build}/changelog.Debian
  VERBATIM)
list(APPEND desktop_outputs ${desktop_build}/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${desktop_build}/changelog.Debian.gz
  DESTINATION ${package_docs})

add_custom_target(vivi_desktop ALL DEPENDS ${desktop_outputs})
# The render tool's help lists the bundled presets, which the bundle makes.
add_dependencies(vivi_desktop vivi_bundle)

# The Debian package. Its dependencies are what the programs link, found by dpkg-shlibdeps, and
# what they load without linking: dlib's predictor, the player's GStreamer plugins.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vivicanto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vivicanto developers")
set(CPACK_PACKAGE_CONTACT ${VIVI_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brings the face in a still photo to life")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Pick a catalogue item (a song, a rap, a greeting) and a photo, and Vivicanto\n"
  "renders a short film with sound in which each chosen face sings or moves to\n"
  "the item's motion. In live mode the webcam drives a face photo in real time.\n"
  "Everything runs on this computer.\n"
  "\n"
  "The package holds the desktop app, vivicanto, and its command-line renderer,\n"
  "vivicanto-render, with the bundled catalogue and the face model set.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libdlib-data, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, xdg-utils")
# The films and the model set hardly compress: gzip packs them fastest, xz barely smaller.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
