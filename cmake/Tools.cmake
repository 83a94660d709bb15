# agesweep_add_tool(TARGET SOURCE): a tool is the sweep library plus one
# entry source.
function(agesweep_add_tool target source)
	add_executable(${target} ${source})
	target_link_libraries(${target} PRIVATE
		sweep agesweep_plain_runtime agesweep_hardening agesweep_warnings agesweep_sanitizers)
endfunction()
