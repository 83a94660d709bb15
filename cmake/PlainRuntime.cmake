# The tools use the C library alone.  Without exceptions and RTTI nothing
# references libstdc++, and --as-needed then leaves it (and libgcc_s and
# libm) out of the programs, so that starting one costs what starting a C
# program costs.
add_library(agesweep_plain_runtime INTERFACE)
target_compile_options(agesweep_plain_runtime INTERFACE -fno-exceptions -fno-rtti)
target_link_options(agesweep_plain_runtime INTERFACE LINKER:--as-needed)

# The hardening that Debian builds its packages with: purge tools run from
# root's cron.  Fortified calls need an optimised build, and give way to
# the sanitizers' own checks.
target_compile_options(agesweep_plain_runtime INTERFACE
	-fstack-protector-strong
	$<$<NOT:$<OR:$<CONFIG:Debug>,$<BOOL:${AGESWEEP_SANITIZE}>>>:-D_FORTIFY_SOURCE=2>)
target_link_options(agesweep_plain_runtime INTERFACE LINKER:-z,relro,-z,now)

# A tool is the sweep library plus one entry source.
function(agesweep_add_tool target source)
	add_executable(${target} ${source})
	target_link_libraries(${target} PRIVATE
		sweep agesweep_plain_runtime agesweep_warnings agesweep_sanitizers)
endfunction()
