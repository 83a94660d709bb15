# Fails unless the manual pages' footers and the README carry the project's
# version.  Run with -DVERSION=... -DSOURCE=...
foreach(page monthscan yearpurge monthpurge)
	file(STRINGS ${SOURCE}/tools/${page}.1 os REGEX "^\\.Os ")
	if(NOT os STREQUAL ".Os agesweep ${VERSION}")
		message(SEND_ERROR "${page}.1 has '${os}', not '.Os agesweep ${VERSION}'")
	endif()
endforeach()
file(STRINGS ${SOURCE}/README.md title LIMIT_COUNT 1)
if(NOT title STREQUAL "# agesweep ${VERSION}")
	message(SEND_ERROR "README.md begins '${title}', not '# agesweep ${VERSION}'")
endif()
