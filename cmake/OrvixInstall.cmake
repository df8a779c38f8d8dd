# The install layout (cmake --install) and the Debian package (cpack -G DEB).
#
#   bin/orvixvesmornollet                        the application
#   lib/orvixvesmor/Modules/                     the application's interface module (opened when it runs in the tray)
#   libexec/orvixvesmor/                         the robot and both helpers
#   lib/orvixvesmor/PreferencePanes/             the pane plug-ins
#   lib/orvixvesmor/Scanners/                    the robot's scanner plug-ins (none ship)
#   share/orvixvesmor/                           resources, stop words, Markdown assets, help book, welcome deck
#   share/applications, share/metainfo, share/icons/hicolor, share/dbus-1/services
#
# The programs find each other and their resources relative to their own
# folder (src/platform/install_layout.h); the paths are checked here.
include(GNUInstallDirs)

set(ORVIX_INSTALL_HELPERDIR "${CMAKE_INSTALL_LIBEXECDIR}/orvixvesmor")
# A folder of its own: CPack calls ldconfig from the package's scripts for a
# shared object directly in a folder of /usr/lib, which a private module
# does not need.
set(ORVIX_INSTALL_MODULEDIR "lib/orvixvesmor/Modules")
set(ORVIX_INSTALL_PANEDIR "lib/orvixvesmor/PreferencePanes")
set(ORVIX_INSTALL_SCANNERDIR "lib/orvixvesmor/Scanners")
set(ORVIX_INSTALL_RESOURCEDIR "${CMAKE_INSTALL_DATADIR}/orvixvesmor")

function(orvix_check_relative from to expected)
  file(RELATIVE_PATH relative "${CMAKE_INSTALL_PREFIX}/${from}" "${CMAKE_INSTALL_PREFIX}/${to}")
  if(NOT relative STREQUAL expected)
    message(FATAL_ERROR "The programs look for ${to} at ${expected} from ${from}, but it is ${relative}: "
                        "change src/platform/install_layout.h with the install folders.")
  endif()
endfunction()
orvix_check_relative("${CMAKE_INSTALL_BINDIR}" "${ORVIX_INSTALL_HELPERDIR}" "../libexec/orvixvesmor")
orvix_check_relative("${CMAKE_INSTALL_BINDIR}" "${ORVIX_INSTALL_MODULEDIR}" "../lib/orvixvesmor/Modules")
orvix_check_relative("${CMAKE_INSTALL_BINDIR}" "${ORVIX_INSTALL_PANEDIR}" "../lib/orvixvesmor/PreferencePanes")
orvix_check_relative("${CMAKE_INSTALL_BINDIR}" "${ORVIX_INSTALL_RESOURCEDIR}" "../share/orvixvesmor")
orvix_check_relative("${ORVIX_INSTALL_HELPERDIR}" "${ORVIX_INSTALL_RESOURCEDIR}" "../../share/orvixvesmor")
orvix_check_relative("${ORVIX_INSTALL_HELPERDIR}" "${ORVIX_INSTALL_SCANNERDIR}" "../../lib/orvixvesmor/Scanners")

# The build tree mirrors share/orvixvesmor beside build/bin, so that the
# programs run from the build tree find the help book and the word lists.
set(ORVIX_BUILD_RESOURCEDIR "${CMAKE_BINARY_DIR}/share/orvixvesmor")
file(MAKE_DIRECTORY "${ORVIX_BUILD_RESOURCEDIR}")
foreach(folder help StopWords Markdown)
  if(NOT EXISTS "${ORVIX_BUILD_RESOURCEDIR}/${folder}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/resources/${folder}" "${ORVIX_BUILD_RESOURCEDIR}/${folder}" SYMBOLIC)
  endif()
endforeach()

# The welcome deck that ships with the program and its pictures, beside the
# other resources. Copied (not linked) into the build tree: a slide reads only
# pictures whose real path lies in the deck's own folder.
set(ORVIX_WELCOME_FILES Welcome.json tray.png folders.png index.png search.png)
foreach(name ${ORVIX_WELCOME_FILES})
  configure_file("${PROJECT_SOURCE_DIR}/resources/welcome/${name}" "${ORVIX_BUILD_RESOURCEDIR}/${name}" COPYONLY)
endforeach()

# The robot's scanner folder, empty: the installed robot reads it, and the
# build tree's robot (in build/bin) reads build/lib/orvixvesmor/Scanners.
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lib/orvixvesmor/Scanners")
install(DIRECTORY DESTINATION "${ORVIX_INSTALL_SCANNERDIR}")

# Programs, helpers and panes.
install(TARGETS orvixvesmornollet RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(TARGETS orvixvesmornollet-interface
  LIBRARY DESTINATION "${ORVIX_INSTALL_MODULEDIR}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS orvixvesmorbot orvixbotd64 orvixgetd RUNTIME DESTINATION "${ORVIX_INSTALL_HELPERDIR}")
install(TARGETS VesmorGeneral VesmorResults VesmorFolders SoftwareUpdate
  LIBRARY DESTINATION "${ORVIX_INSTALL_PANEDIR}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Resources (the word lists and Markdown assets are installed by their
# libraries' folders).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/resources/help" DESTINATION "${ORVIX_INSTALL_RESOURCEDIR}")
list(TRANSFORM ORVIX_WELCOME_FILES PREPEND "${PROJECT_SOURCE_DIR}/resources/welcome/" OUTPUT_VARIABLE welcome_sources)
install(FILES ${welcome_sources} DESTINATION "${ORVIX_INSTALL_RESOURCEDIR}")

# Desktop registration: the entry, the AppStream record, the icon.
set(desktop "${PROJECT_SOURCE_DIR}/resources/desktop")
install(FILES "${desktop}/com.halvenor.vesmor.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${desktop}/com.halvenor.vesmor.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
set(icon_svg "${PROJECT_SOURCE_DIR}/resources/icons/com.halvenor.vesmor.svg")
install(FILES "${icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Svg)
add_executable(orvix-render-icon src/app/icon-renderer/main.cpp)
target_link_libraries(orvix-render-icon PRIVATE Qt6::Gui Qt6::Svg)
set(icon_pngs)
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/com.halvenor.vesmor.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps"
    COMMAND orvix-render-icon "${icon_svg}" ${size} "${png}"
    DEPENDS orvix-render-icon "${icon_svg}"
    COMMENT "Drawing the application icon at ${size} pixels" VERBATIM)
  list(APPEND icon_pngs "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(orvix_icons ALL DEPENDS ${icon_pngs})

# The application's bus name can be activated: a call to
# com.halvenor.VesmorNollet (--look-up, --see-also) starts the application
# when it does not run. Written at install time so that it names the prefix
# the files are installed under (also under cpack).
install(CODE "
  set(service \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services/com.halvenor.VesmorNollet.service\")
  file(WRITE \"\${service}\" \"[D-BUS Service]\\nName=com.halvenor.VesmorNollet\\nExec=\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/orvixvesmornollet\\n\")
  message(STATUS \"Installing: \${service}\")
")

# A file of resources/debian compressed as Debian wants it (gzip -9n: no
# name or time inside, so the package builds alike), made at build time by
# `target` into packaging/<output>.
function(orvix_gzipped_file target source output)
  set(gz "${CMAKE_BINARY_DIR}/packaging/${output}")
  add_custom_command(OUTPUT "${gz}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh "${PROJECT_SOURCE_DIR}/resources/debian/${source}" "${gz}"
    DEPENDS "${PROJECT_SOURCE_DIR}/resources/debian/${source}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${gz}")
endfunction()

# Package documentation: the copyright and the changelog Debian asks for.
orvix_gzipped_file(orvix_package_docs changelog changelog.gz)
set(changelog_gz "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
install(FILES "${PROJECT_SOURCE_DIR}/resources/debian/copyright" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/orvixvesmor")
install(FILES "${changelog_gz}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/orvixvesmor" RENAME changelog.gz)
# The application's manual page.
orvix_gzipped_file(orvix_manpage orvixvesmornollet.1 orvixvesmornollet.1.gz)
set(manpage_gz "${CMAKE_BINARY_DIR}/packaging/orvixvesmornollet.1.gz")
install(FILES "${manpage_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# The Debian package: cpack -G DEB in the build folder (scripts/package).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvixvesmor")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Halvenor")
set(CPACK_PACKAGE_CONTACT "ORVIXvesmor maintainers <support@halvenor.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop search and see-also assistant")
# The extended description (the synopsis is the summary above).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "ORVIXvesmor Nollet keeps an associative index of the folders, mail,
contacts, bookmarks, browser history and web sites you choose, and answers
queries and see-also lookups from a panel under its tray icon. An indexing
robot keeps the index current in the background.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time parts no binary links: libcurl (opened when the first download
# starts; the transfers use its 7.85 options), the display plug-ins, the image plug-ins
# (WebP and TIFF pictures) and a session bus (Debian's alternative, which
# leaves the choice of bus to the system). The SVG plug-ins come with
# libqt6svg6, which dpkg-shlibdeps adds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0), qt6-qpa-plugins, qt6-image-formats-plugins, default-dbus-session-bus | dbus-session-bus")
# The text extractors the robot runs (Word, Excel, OpenDocument, RTF,
# WordPerfect, PostScript, DjVu, iWork, manual pages (mandoc typesets them
# quickly; groff, always there, what mandoc leaves out): each looked for when a file of its
# kind comes), mail and desktop hand-offs, the icon theme the icon installs
# into; libheif and libavformat, which the extraction helper opens at run
# time for HEIC/AVIF photos and videos; GVfs (the file managers' custom
# icons) and the desktop schemas (the high-contrast setting); a font with
# Chinese and Japanese characters, without which their text in the field,
# titles and rows shows as boxes after a plain install (WenQuanYi Micro Hei,
# 1.6 MB, covers simplified and traditional Chinese, Japanese kana and
# Korean; Noto CJK, 57 MB, satisfies it where GNOME's install brought it).
# libarchive, libchm and libmobi are linked (shlibdeps adds them).
# Evolution Data Server's libebook, opened at run time for GNOME's address
# books, needs no relation: the server itself depends on it.
# No recommended package may bring a desktop or a display manager with it
# (scripts/check-relations). GNOME Shell shows tray icons only with its
# AppIndicator extension, which needs GNOME Shell itself: it is suggested,
# and the application tells a user whose session shows no tray how to
# switch it on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, antiword, catdoc, odt2txt, unrtf, libwpd-tools, ghostscript, djvulibre-bin, libetonyek-tools, mandoc, hicolor-icon-theme, libheif1, libavformat59, gvfs, gsettings-desktop-schemas, fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnome-shell-extension-appindicator")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package's relations as its control file names them (less what
# dpkg-shlibdeps adds), for the check that they bring no desktop.
set(relations "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}\nRecommends: ${CPACK_DEBIAN_PACKAGE_RECOMMENDS}\n")
if(CPACK_DEBIAN_PACKAGE_HOMEPAGE)
  string(APPEND relations "Homepage: ${CPACK_DEBIAN_PACKAGE_HOMEPAGE}\n")
endif()
file(WRITE "${CMAKE_BINARY_DIR}/packaging/relations" "${relations}")
add_test(NAME package_relations_bring_no_desktop
  COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/check-relations" "${CMAKE_BINARY_DIR}/packaging/relations"
    "${desktop}/com.halvenor.vesmor.metainfo.xml")
set_tests_properties(package_relations_bring_no_desktop PROPERTIES LABELS process TIMEOUT 300)

# The desktop entry and the AppStream record pass the desktop's validators.
add_test(NAME desktop_entry_validates
  COMMAND desktop-file-validate "${desktop}/com.halvenor.vesmor.desktop")
add_test(NAME appstream_metainfo_validates
  COMMAND appstreamcli validate --no-net "${desktop}/com.halvenor.vesmor.metainfo.xml")
set_tests_properties(desktop_entry_validates appstream_metainfo_validates PROPERTIES LABELS process)

# The font recommended for Chinese and Japanese text covers both.
add_test(NAME recommended_cjk_font_covers_chinese_and_japanese
  COMMAND bash "${PROJECT_SOURCE_DIR}/src/app/testing/recommended-cjk-font-test" "${CMAKE_BINARY_DIR}")
set_tests_properties(recommended_cjk_font_covers_chinese_and_japanese PROPERTIES LABELS process)

# The installed tree runs: installed into a temporary prefix, the robot
# indexes a folder and the application's --search finds a word of it.
add_test(NAME installed_tree_indexes_and_searches
  COMMAND bash "${PROJECT_SOURCE_DIR}/src/app/testing/installed-tree-test" "${CMAKE_BINARY_DIR}")
set_tests_properties(installed_tree_indexes_and_searches PROPERTIES LABELS process TIMEOUT 600
  ENVIRONMENT "${ORVIX_TEST_ENVIRONMENT}")
