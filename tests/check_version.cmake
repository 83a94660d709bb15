# The version is set in project() and, as Debian's format needs it, in the
# changelog's newest entry; the manual pages name the suite alone, as the
# BSD userland does.  Run with -DVERSION=... -DSOURCE=... -DTOOLS=a;b;c
file(STRINGS ${SOURCE}/cmake/debian/changelog entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^agesweep \\(${VERSION}\\) ")
	message(SEND_ERROR "cmake/debian/changelog begins '${entry}', not 'agesweep (${VERSION})'")
endif()
foreach(page IN LISTS TOOLS)
	file(STRINGS ${SOURCE}/tools/${page}.1 os REGEX "^\\.Os ")
	if(NOT os STREQUAL ".Os agesweep")
		message(SEND_ERROR "${page}.1 has '${os}', not '.Os agesweep'")
	endif()
endforeach()
