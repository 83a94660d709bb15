# The Debian package: cpack -G DEB in a build directory.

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

set(CPACK_INSTALL_CMAKE_PROJECTS
	"${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
	"${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
