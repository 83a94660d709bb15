# Warnings for the project's own targets, linked PRIVATE so that nothing
# that uses a target inherits them.
option(AGESWEEP_WERROR "Treat compiler warnings as errors" OFF)

add_library(agesweep_warnings INTERFACE)
target_compile_options(agesweep_warnings INTERFACE
	-Wall -Wextra -Wpedantic
	-Wshadow -Wformat=2 -Wconversion -Wsign-conversion -Wcast-qual
	$<$<BOOL:${AGESWEEP_WERROR}>:-Werror>)
