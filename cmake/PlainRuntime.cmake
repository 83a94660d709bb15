# The tools use the C library alone.  Without exceptions and RTTI nothing
# references libstdc++, and --as-needed then leaves it (and libgcc_s and
# libm) out of the programs, so that starting one costs what starting a C
# program costs.
add_library(agesweep_plain_runtime INTERFACE)
target_compile_options(agesweep_plain_runtime INTERFACE -fno-exceptions -fno-rtti)
target_link_options(agesweep_plain_runtime INTERFACE LINKER:--as-needed)
