# agesweep_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian
# compresses documentation; -n leaves the name and time out, so that a
# rebuild yields the same bytes.
function(agesweep_gzip source output)
	string(REGEX REPLACE "\\.gz$" "" copy "${output}")
	add_custom_command(OUTPUT ${output}
		COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
		COMMAND gzip -9nf ${copy}
		DEPENDS ${source}
		VERBATIM)
endfunction()
