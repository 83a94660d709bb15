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
