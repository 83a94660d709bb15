# The Debian package and the RPM: cpack -G DEB or cpack -G RPM in a build
# directory.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The agesweep authors")
set(CPACK_PACKAGE_CONTACT "agesweep maintainers <maintainers@agesweep.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and remove files not modified for a fixed age")
set(CPACK_PACKAGE_DESCRIPTION
"Three small tools judge the files and directories named on their command
line by their last modification. monthscan names every entry not modified
for more than 30 days and changes nothing; monthpurge removes such entries
and confirms each removal; yearpurge removes entries not modified for more
than 365 days. Each ends with the number of entries found inactive.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian wants a copyright file and a changelog beside every package's
# documentation.  They go into the package only: a plain install does not
# carry them.
set(debian_doc ${PROJECT_BINARY_DIR}/debian-doc)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "\n$" "" license_text "${license_text}")
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REGEX REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${debian_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: 2026 The agesweep authors
License: Expat
 ${license_text}
")
agesweep_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${debian_doc}/changelog.gz)
add_custom_target(debian_changelog ALL DEPENDS ${debian_doc}/changelog.gz)
install(FILES ${debian_doc}/copyright ${debian_doc}/changelog.gz
	DESTINATION ${CMAKE_INSTALL_DOCDIR}
	COMPONENT debian EXCLUDE_FROM_ALL)

# The RPM takes the licence as %license, and its changelog, in the
# header, from the Debian changelog, which holds the history once.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_SUMMARY "Find and remove files not modified for a fixed age")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}")
# The file system package and systemd own these.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
	/usr/share/man /usr/share/man/man1 /usr/share/licenses
	/usr/lib/systemd /usr/lib/systemd/system)
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
set(rpm_licence_dir ${CMAKE_INSTALL_DATAROOTDIR}/licenses/${PROJECT_NAME})
set(CPACK_RPM_USER_FILELIST "%license ${CPACK_PACKAGING_INSTALL_PREFIX}/${rpm_licence_dir}/LICENSE")
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${rpm_licence_dir}
	COMPONENT rpm EXCLUDE_FROM_ALL)

include(cmake/RpmChangelog.cmake)
agesweep_rpm_changelog(${PROJECT_SOURCE_DIR}/cmake/debian/changelog
	${PROJECT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)

# Each package carries its own documents: cpack reads this file for each
# generator and installs the matching component beside everything else.
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageComponents.cmake.in
	${PROJECT_BINARY_DIR}/PackageComponents.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/PackageComponents.cmake)

include(CPack)
