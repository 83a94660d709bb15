#!/bin/sh
# skip_reasons.sh LOG: each reason for which a test of the ctest log LOG
# skipped, once, with how many tests skipped for it, most first.  ctest
# runs it after the tests of the build tree (SkipReport.cmake), on the log
# of the run that is ending, which ctest keeps as LastTest.log.tmp until it
# renames it LastTest.log; by hand, give it LastTest.log.  ctest lists the
# tests that skipped, but not why.
#
# A test skipped when its output holds GoogleTest's "[  SKIPPED ]" line, or
# a line "skipped: REASON" as the test scripts print before they exit 77.
# GoogleTest prints the reason on the lines after "FILE:LINE: Skipped", up
# to a blank line or to the trace of the row that skipped.
# Prints nothing when no test skipped, and always exits 0: it only reports.
[ -r "${1:-}" ] || exit 0
reasons=$(awk '
	function close_test() {
		if (skipped)
			print (reason == "" ? "(no reason given)" : reason)
		in_test = skipped = taking = 0
		reason = ""
	}
	/^[0-9]+\/[0-9]+ Test: / { close_test(); in_test = 1; next }
	!in_test { next }
	/^\[  SKIPPED \] / { skipped = 1; taking = 0; next }
	taking && (NF == 0 || /^Google Test trace:$/) { taking = 0; next }
	taking { reason = reason (reason == "" ? "" : " ") $0; next }
	/: Skipped$/ { taking = reason == ""; next }
	/^skipped: / { skipped = 1; if (reason == "") reason = substr($0, 10); next }
	/^".*" end time: / { close_test() }
	END { close_test() }' "$1" | sort | uniq -c | sort -k1,1nr -k2)
[ -z "$reasons" ] || printf 'Tests skipped, by reason:\n%s\n' "$reasons"
exit 0
