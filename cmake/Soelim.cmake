# cmake -DSOURCE=PAGE -DOUTPUT=FILE -P Soelim.cmake: writes PAGE with each of
# its .so requests replaced by the file it names, read from PAGE's
# directory, as soelim(1) would: the page that is installed is whole.
file(READ "${SOURCE}" page)
get_filename_component(dir "${SOURCE}" DIRECTORY)
while(page MATCHES "(^|\n)\\.so ([^\n]+)\n")
	set(name "${CMAKE_MATCH_2}")
	file(READ "${dir}/${name}" included)
	string(REPLACE ".so ${name}\n" "${included}" page "${page}")
endwhile()
file(WRITE "${OUTPUT}" "${page}")
