# The Debian package: what gets installed where, and CPack's DEB settings. Included by the top
# CMakeLists in the Linux build; `cmake --build --preset linux --target package` writes
# tavelo-varno_<version>_<arch>.deb into the build folder.
set(TV_PKG_DIR ${CMAKE_CURRENT_LIST_DIR})

# Only what is installed under this component goes into the package (test libraries never do).
install(TARGETS tavelo_agent RUNTIME DESTINATION bin COMPONENT agent)
install(FILES ${TV_PKG_DIR}/tavelo-varno.desktop DESTINATION share/applications COMPONENT agent)
# Desktop sessions start what /etc/xdg/autostart lists at log-on.
install(FILES ${TV_PKG_DIR}/tavelo-varno-autostart.desktop DESTINATION /etc/xdg/autostart
  RENAME tavelo-varno.desktop COMPONENT agent)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${TV_PKG_DIR}/icons/${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME tavelo-varno.png COMPONENT agent)
endforeach()
install(FILES ${TV_PKG_DIR}/icons/scalable.svg
  DESTINATION share/icons/hicolor/scalable/apps RENAME tavelo-varno.svg COMPONENT agent)
# Software centres list the program from its AppStream entry.
install(FILES ${TV_PKG_DIR}/tavelo-varno.metainfo.xml DESTINATION share/metainfo
  RENAME es.tavelo.varno.metainfo.xml COMPONENT agent)

# Debian wants the changelog and the manual page compressed without a time stamp inside.
set(TV_PKG_GEN ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${TV_PKG_GEN})
find_program(TV_GZIP gzip REQUIRED)
foreach(pair "changelog;changelog.gz" "tavelo-varno.1;tavelo-varno.1.gz")
  list(GET pair 0 src)
  list(GET pair 1 out)
  add_custom_command(OUTPUT ${TV_PKG_GEN}/${out}
    COMMAND ${TV_GZIP} -9nc ${TV_PKG_DIR}/${src} > ${TV_PKG_GEN}/${out}
    DEPENDS ${TV_PKG_DIR}/${src} VERBATIM)
endforeach()
add_custom_target(package_docs ALL DEPENDS ${TV_PKG_GEN}/changelog.gz ${TV_PKG_GEN}/tavelo-varno.1.gz)
install(FILES ${TV_PKG_DIR}/copyright ${TV_PKG_GEN}/changelog.gz
  DESTINATION share/doc/tavelo-varno COMPONENT agent)
install(FILES ${TV_PKG_GEN}/tavelo-varno.1.gz DESTINATION share/man/man1 COMPONENT agent)

# The autostart entry lives under /etc, so dpkg keeps the administrator's edits to it.
file(WRITE ${TV_PKG_GEN}/conffiles "/etc/xdg/autostart/tavelo-varno.desktop\n")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavelo-varno)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};TaveloVarno;agent;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tavelo <soporte@tavelo.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time helpers the program starts: xdg-open for the page; CUPS's lpadmin and pkexec to set a
# queue up. The CUPS server itself is only suggested: the program writes to a USB printer's device
# without it, and it would pull hundreds of packages into a small till computer.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client, pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agente que une el ordenador de la tienda con Tavelo")
# CPack puts the summary on the first line of the description itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tavelo Varno imprime los tickets que manda el servicio de caja Tavelo, abre el
cajón y muestra el estado de la impresora y de la conexión en una página local.
Arranca oculto al iniciar la sesión.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TV_PKG_GEN}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
