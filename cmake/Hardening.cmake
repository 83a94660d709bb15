# The hardening that Debian builds its packages with: purge tools run from
# root's cron.  Fortified calls need an optimised build, and give way to
# the sanitizers' own checks.
add_library(agesweep_hardening INTERFACE)
target_compile_options(agesweep_hardening INTERFACE
	-fstack-protector-strong
	$<$<NOT:$<OR:$<CONFIG:Debug>,$<BOOL:${AGESWEEP_SANITIZE}>>>:-D_FORTIFY_SOURCE=2>)
target_link_options(agesweep_hardening INTERFACE LINKER:-z,relro,-z,now)
