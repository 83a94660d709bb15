# What configure and ctest say of the tests that skip, for tests/.
# Configure names each program that tests need and this machine lacks,
# with its Debian package and the tests that will skip without it.  After
# every ctest run in the build tree, each reason for which tests skipped is
# printed once, with how many skipped for it: ctest itself lists the tests
# that skipped, but not why.

# agesweep_report_missing(PROGRAM PACKAGE TEST... [AT PATH]): says that the
# TESTs will be skipped when PROGRAM is not installed: at PATH, where the
# tests run it from there alone, or else in a directory of $PATH, where the
# test scripts look for it with command -v.
function(agesweep_report_missing program package)
	cmake_parse_arguments(PARSE_ARGV 2 arg "" "AT" "")
	if(arg_AT)
		if(EXISTS ${arg_AT})
			return()
		endif()
		set(program ${arg_AT})
	else()
		unset(agesweep_missing_path)
		find_program(agesweep_missing_path ${program} NO_CACHE NO_PACKAGE_ROOT_PATH NO_CMAKE_PATH
			NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
		if(agesweep_missing_path)
			return()
		endif()
	endif()
	list(JOIN arg_UNPARSED_ARGUMENTS ", " tests)
	message(STATUS "${program} is not installed (apt-get install ${package}): "
		"${tests} will be skipped")
endfunction()

agesweep_report_missing(strace strace "the cases of exact_test and output_test run under strace"
	AT /usr/bin/strace)
agesweep_report_missing(getfacl acl acl_test.getfacl_reads_what_setfacl_would_have_set
	AT /usr/bin/getfacl)
if(NOT FUSE3_FOUND)
	message(STATUS "libfuse3 is not installed (apt-get install pkg-config libfuse3-dev): "
		"the cases of fixtures_test and tools_test on the lying file system will be skipped")
endif()
# manual_lint.* says so itself, as each test of agesweep_add_test_needing.
agesweep_report_missing(mandoc mandoc manual_width.*)
agesweep_report_missing(col bsdextrautils manual_width.*)

# deployment_across_hosts takes no other parallel, such as moreutils' one.
find_program(agesweep_parallel_path parallel NO_CACHE NO_PACKAGE_ROOT_PATH NO_CMAKE_PATH
	NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH)
set(agesweep_parallel_version "")
if(agesweep_parallel_path)
	execute_process(COMMAND ${agesweep_parallel_path} --version
		OUTPUT_VARIABLE agesweep_parallel_version ERROR_QUIET)
endif()
if(NOT agesweep_parallel_version MATCHES "^GNU parallel")
	message(STATUS "GNU parallel is not installed (apt-get install parallel): "
		"deployment_across_hosts will be skipped")
endif()
agesweep_report_missing(ssh openssh-client deployment_across_hosts)
agesweep_report_missing(ssh-keygen openssh-client deployment_across_hosts)
agesweep_report_missing(sshd openssh-server deployment_across_hosts AT /usr/sbin/sshd)
agesweep_report_missing(ip iproute2 deployment_across_hosts deployment_directory_service)
agesweep_report_missing(slapd slapd deployment_directory_service AT /usr/sbin/slapd)
agesweep_report_missing(slapadd slapd deployment_directory_service AT /usr/sbin/slapadd)
agesweep_report_missing(ldapsearch ldap-utils deployment_directory_service)
agesweep_report_missing(nslcd nslcd deployment_directory_service AT /usr/sbin/nslcd)
find_library(agesweep_nss_ldap_path NAMES libnss_ldap.so.2 NO_CACHE)
if(NOT agesweep_nss_ldap_path)
	message(STATUS "libnss_ldap.so.2 is not installed (apt-get install libnss-ldapd): "
		"deployment_directory_service will be skipped")
endif()
# What Debian's essential packages hold, which only a broken system lacks.
agesweep_report_missing(find findutils differential_test AT /usr/bin/find)
agesweep_report_missing(find findutils deployment_recipes deployment_across_hosts
	deployment_job_array deployment_world_writable)
agesweep_report_missing(xargs findutils deployment_job_array)
agesweep_report_missing(mountpoint util-linux deployment_recipes deployment_across_hosts
	deployment_job_array deployment_world_writable)
agesweep_report_missing(unshare util-linux deployment_recipes deployment_across_hosts
	deployment_directory_service)
agesweep_report_missing(flock util-linux deployment_across_hosts deployment_job_array)
agesweep_report_missing(nsenter util-linux deployment_across_hosts)
agesweep_report_missing(setpriv util-linux deployment_across_hosts deployment_directory_service)
agesweep_report_missing(split coreutils deployment_job_array)
agesweep_report_missing(timeout coreutils deployment_across_hosts)
agesweep_report_missing(perl perl-base deployment_recipes deployment_across_hosts
	deployment_job_array)

# ctest reads CTestCustom.cmake at the top of the build tree, and runs the
# post-test command after the tests, failed or not, on the log of the run.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/CTestCustom.cmake @ONLY CONTENT [[
# Made by configure from cmake/SkipReport.cmake.
set(CTEST_CUSTOM_POST_TEST
	"sh \"@CMAKE_CURRENT_LIST_DIR@/skip_reasons.sh\" \"@CMAKE_BINARY_DIR@/Testing/Temporary/LastTest.log.tmp\"")
]])
