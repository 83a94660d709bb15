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
add_library(agesweep_hardening INTERFACE)
target_compile_options(agesweep_hardening INTERFACE
	-fstack-protector-strong
	$<$<NOT:$<OR:$<CONFIG:Debug>,$<BOOL:${AGESWEEP_SANITIZE}>>>:-D_FORTIFY_SOURCE=2>)
target_link_options(agesweep_hardening INTERFACE LINKER:-z,relro,-z,now)
target_link_libraries(agesweep_plain_runtime INTERFACE agesweep_hardening)
