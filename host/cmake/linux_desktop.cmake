# The installed program as Linux desktops expect it (freedesktop conventions): bin/zefko, its
# desktop entry, the icon in hicolor (the drawn SVG and PNGs rendered from it here), the
# metainfo, the man page and the package documents. Any prefix; DESTDIR is honoured.
include(GNUInstallDirs)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP_PROGRAM gzip REQUIRED)

set(ZEFKO_APP_ID com.vornel.desktop)
# The window's WM_CLASS class, which launchers match the running window to its entry by.
set(ZEFKO_WINDOW_CLASS Zefko)
set(ZEFKO_ICON_SIZES 16 24 32 48 64 128 256 512)
set(desktop_sources "${CMAKE_CURRENT_SOURCE_DIR}/resources")
set(desktop_out "${CMAKE_CURRENT_BINARY_DIR}/desktop")
set(icon_svg "${desktop_sources}/${ZEFKO_APP_ID}.svg")

set(desktop_outputs)
foreach(size IN LISTS ZEFKO_ICON_SIZES)
  set(png "${desktop_out}/icons/${size}x${size}/${ZEFKO_APP_ID}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${desktop_out}/icons/${size}x${size}"
    COMMAND "${RSVG_CONVERT}" --width ${size} --height ${size} --format png --output "${png}" "${icon_svg}"
    DEPENDS "${icon_svg}"
    COMMENT "Rendering the ${size}x${size} icon"
    VERBATIM)
  list(APPEND desktop_outputs "${png}")
  install(FILES "${png}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()

# The man page names the version; the changelog's newest entry must be the version's own, or the
# package would describe another release.
configure_file("${desktop_sources}/linux/zefko.1.in" "${desktop_out}/source/zefko.1" @ONLY)
configure_file("${desktop_sources}/linux/changelog" "${desktop_out}/source/changelog" COPYONLY)
file(STRINGS "${desktop_sources}/linux/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^zefko \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "host/resources/linux/changelog has no entry for ${PROJECT_VERSION} on top")
endif()

# Man pages and changelogs are installed compressed, without a time stamp in the gzip header so
# that the package comes out the same each time.
foreach(doc IN ITEMS zefko.1 changelog)
  add_custom_command(OUTPUT "${desktop_out}/${doc}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${desktop_out}/source/${doc}" "${desktop_out}/${doc}"
    COMMAND "${GZIP_PROGRAM}" -9nf "${desktop_out}/${doc}"
    DEPENDS "${desktop_out}/source/${doc}"
    VERBATIM)
  list(APPEND desktop_outputs "${desktop_out}/${doc}.gz")
endforeach()

configure_file("${desktop_sources}/linux/${ZEFKO_APP_ID}.metainfo.xml.in"
               "${desktop_out}/${ZEFKO_APP_ID}.metainfo.xml" @ONLY)
add_custom_target(zefko_desktop_files ALL DEPENDS ${desktop_outputs})

install(TARGETS zefko RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The entry names the program by its installed path, which only the install knows: the prefix
# may be given to `cmake --install` (or by the packager) rather than when configuring.
install(CODE "
  set(ZEFKO_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zefko\")
  set(ZEFKO_WINDOW_CLASS \"${ZEFKO_WINDOW_CLASS}\")
  configure_file(\"${desktop_sources}/linux/${ZEFKO_APP_ID}.desktop.in\"
                 \"${desktop_out}/installed/${ZEFKO_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${desktop_out}/installed/${ZEFKO_APP_ID}.desktop\")
")
install(FILES "${icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${desktop_out}/${ZEFKO_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${desktop_out}/zefko.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${desktop_sources}/linux/copyright" "${desktop_out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
