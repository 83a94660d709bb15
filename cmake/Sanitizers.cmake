# AddressSanitizer and UndefinedBehaviorSanitizer, for a checking build of
# the programs and the tests.  Any report ends the process.
option(AGESWEEP_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(agesweep_sanitizers INTERFACE)
if(AGESWEEP_SANITIZE)
	set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all
		-fno-omit-frame-pointer)
	target_compile_options(agesweep_sanitizers INTERFACE ${sanitize_flags})
	target_link_options(agesweep_sanitizers INTERFACE ${sanitize_flags})
endif()
