# agesweep_page(SOURCE OUTPUT): OUTPUT is the manual page SOURCE made whole,
# each .so request replaced by the text of the file it names, which lies
# beside SOURCE.
function(agesweep_page source output)
	get_filename_component(dir ${source} DIRECTORY)
	file(GLOB included ${dir}/*.mdoc)
	add_custom_command(OUTPUT ${output}
		COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output}
			-P ${PROJECT_SOURCE_DIR}/cmake/Soelim.cmake
		DEPENDS ${source} ${included} ${PROJECT_SOURCE_DIR}/cmake/Soelim.cmake
		VERBATIM)
endfunction()

# agesweep_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian
# compresses documentation; -n leaves the name and time out, so that a
# rebuild yields the same bytes.
function(agesweep_gzip source output)
	add_custom_command(OUTPUT ${output}
		COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${source} ${output}
		DEPENDS ${source}
		VERBATIM)
endfunction()

# agesweep_page_tests(): for each tool of AGESWEEP_TOOLS, the test
# page_figures.TOOL checks that every figure of age in its page, as it is
# installed, is the age that the code gives the tool, and the build's list
# where it gives one.  Called once testing is set up, at the end of the
# top directory.
function(agesweep_page_tests)
	if(NOT BUILD_TESTING)
		return()
	endif()
	find_program(agesweep_mandoc_path mandoc NO_CACHE)
	if(NOT agesweep_mandoc_path)
		message(STATUS "mandoc is not installed (apt-get install mandoc): "
			"page_figures.* will be skipped")
	endif()
	foreach(tool IN LISTS AGESWEEP_TOOLS)
		add_test(NAME page_figures.${tool}
			COMMAND ${PROJECT_SOURCE_DIR}/tests/page_figures.sh ${PROJECT_SOURCE_DIR}
				${PROJECT_BINARY_DIR}/tools/${tool}.1 ${tool} ${AGESWEEP_${tool}_AGE_DAYS})
		set_tests_properties(page_figures.${tool} PROPERTIES SKIP_RETURN_CODE 77)
	endforeach()
endfunction()
