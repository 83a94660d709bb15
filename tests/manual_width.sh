#!/bin/sh
# manual_width.sh PAGE...: renders each manual page as mandoc does for a
# terminal of 80 columns, and fails on any line wider, naming it.  Exits
# 77, skipped, when mandoc or col is not installed.
export LC_ALL=C
for program in mandoc col; do
	command -v $program >/dev/null || {
		echo "skipped: $program is not installed"
		exit 77
	}
done
status=0
for page in "$@"; do
	mandoc -Tascii -Owidth=80 "$page" >/dev/null || status=1
	widest=$(mandoc -Tascii -Owidth=80 "$page" | col -bx |
		awk -v page="$page" '
			{ if (length > widest) widest = length }
			length > 80 { printf "%s: %d columns: %s\n", page, length, $0 > "/dev/stderr" }
			END { print widest + 0 }')
	echo "$page: widest line $widest columns"
	[ "$widest" -le 80 ] || status=1
done
exit $status
