# The Debian package of the Debian layout (PAKYARD_LAYOUT=debian, no root):
# a package of its own name that, beside the distribution's own database
# server, sets itself up on install (debian/postinst.in), starts its two
# services at boot (the database server through the package's server tool,
# and the console's lighttpd), stops them on removal and, on purge, removes
# all of its own but the databases (debian/postrm.in). It upgrades the
# appliance layout's package of the same name (debian/preinst.in).
set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
foreach(script preinst postinst prerm postrm)
  configure_file(debian/${script}.in ${deb_dir}/${script} @ONLY FILE_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file(debian/templates ${deb_dir}/templates COPYONLY)
configure_file(debian/config ${deb_dir}/config COPYONLY FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(debian/pakyard-mariadb.service.in ${deb_dir}/${PAKYARD_DEB_NAME}.service @ONLY)
configure_file(debian/pakyard-mariadb-console.service.in ${deb_dir}/${PAKYARD_DEB_NAME}-console.service @ONLY)
configure_file(debian/tmpfiles.conf.in ${deb_dir}/${PAKYARD_DEB_NAME}.conf @ONLY)
# The files under /etc that the package ships are conffiles: dpkg keeps an
# administrator's change to them. The settings that the programs rewrite
# (the option files, the web server's configuration) are not shipped but
# written by postinst, and removed by postrm on purge.
file(WRITE ${deb_dir}/conffiles
  "/etc/cron.d/pakyard-mariadb-backup\n/etc/cron.d/pakyard-mariadb-error-log\n")
# The changelog as Debian keeps it: compressed, without a time stamp.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog
  OUTPUT_FILE ${deb_dir}/changelog.Debian.gz RESULT_VARIABLE gzip_status)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of debian/changelog failed")
endif()

# The shared lay-out step with the values it reads, beside make-web-conf.
install(PROGRAMS lay-out-package DESTINATION ${share_dir})
install(FILES ${PAKYARD_LAYOUT_SHELL_FILE} DESTINATION ${share_dir})
install(FILES ${deb_dir}/${PAKYARD_DEB_NAME}.service ${deb_dir}/${PAKYARD_DEB_NAME}-console.service
  DESTINATION lib/systemd/system)
install(FILES ${deb_dir}/${PAKYARD_DEB_NAME}.conf DESTINATION usr/lib/tmpfiles.d)
install(FILES debian/copyright ${deb_dir}/changelog.Debian.gz DESTINATION usr/share/doc/${PAKYARD_DEB_NAME})

set(PAKYARD_PACKAGE_MAINTAINER "MariaDB app package maintainers <maintainers@pakyard.invalid>"
  CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PAKYARD_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "${PAKYARD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "MariaDB server with a web console of its own
A MariaDB server of its own beside the distribution's, with a web console
(HTTPS on 127.0.0.1) to set it up, start and stop it, and make, check and
restore its backups, and the command-line tools behind the console.
.
The server has its own port (3307), socket, data folder
(/var/lib/pakyard-mariadb) and option files (/etc/pakyard-mariadb); it uses
the distribution's MariaDB programs and leaves the distribution's own server
and its files alone.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "mariadb-server, mariadb-client, mariadb-backup, lighttpd, lighttpd-mod-openssl, openssl, debconf (>= 0.5) | debconf-2.0, init-system-helpers (>= 1.54~)")
# The copies of the backups off the box run restic, and ssh for SFTP targets;
# without them the page says that a copy could not start.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "restic, openssh-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${deb_dir}/preinst ${deb_dir}/postinst ${deb_dir}/prerm ${deb_dir}/postrm ${deb_dir}/config ${deb_dir}/templates ${deb_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
