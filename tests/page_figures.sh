#!/bin/bash
# page_figures.sh SOURCE_DIR PAGE TOOL [DAYS]: every figure of age that the
# manual page PAGE of TOOL states, as mandoc renders it, agrees with the
# age that the code gives TOOL: the AGE_LIMIT_ constant that
# tools/TOOL.cpp names, as sweep/sweep.h defines it in days.  DAYS, where
# the build lists the tool's age, must be that same age.  Each figure must
# be in a form that this script knows, so that a new one is not passed
# over.  Exits 77, skipped, when mandoc is not installed.
set -euo pipefail
export LC_ALL=C

source_dir=$1
page=$2
tool=$3
listed_days=${4:-}
name=$(basename "$page")

command -v mandoc >/dev/null || {
	echo "skipped: mandoc is not installed"
	exit 77
}

fail() {
	echo "FAIL: $name: $*" >&2
	exit 1
}

# The code's age of the tool.
mapfile -t limits < <(grep -oE 'AGE_LIMIT_[A-Z_]+' "$source_dir/tools/$tool.cpp" | sort -u)
[ "${#limits[@]}" = 1 ] ||
	fail "tools/$tool.cpp names ${#limits[@]} age limits, not one: ${limits[*]}"
header=$source_dir/sweep/sweep.h
day=$(sed -nE 's/.* SECONDS_PER_DAY = ([0-9]+);.*/\1/p' "$header")
days=$(sed -nE "s/.* ${limits[0]} = ([0-9]+) \\* SECONDS_PER_DAY;.*/\\1/p" "$header")
[[ $day =~ ^[0-9]+$ ]] || fail "sweep/sweep.h does not define SECONDS_PER_DAY = N once"
[[ $days =~ ^[0-9]+$ ]] || fail "sweep/sweep.h does not define ${limits[0]} = DAYS * SECONDS_PER_DAY once"
[ -z "$listed_days" ] || [ "$listed_days" = "$days" ] ||
	fail "the build lists $tool's age as $listed_days days, the code as $days (${limits[0]})"
seconds=$((days * day))
echo "$name: $tool's age is ${limits[0]}, $days days of $day seconds: $seconds seconds"

# The page as a reader sees it, bold and underlining undone, in one line.
rendered=$(mandoc -Tascii -Owidth=80 "$page") || fail "mandoc cannot render it"
backspace=$(printf '\b')
text=$(printf '%s\n' "$rendered" | sed "s/.$backspace//g" | tr -s ' \n' '  ')

# Each form of figure, with what its number N must be, or for a word the
# range of days that it may name; the earlier forms are read first, so
# that a longer one is not taken for a shorter one within it.  What no
# form takes and still gives a time is a figure that nobody checked.
printf '%s\n' "$text" | awk -v days="$days" -v day="$day" -v seconds="$seconds" -v page="$name" '
	# take(RE, WANT, WHAT): each figure that RE matches, whose first
	# number must be WANT; it is then taken out of the text.
	function take(re, want, what, figure, n) {
		while (match(text, re)) {
			figure = substr(text, RSTART, RLENGTH)
			text = substr(text, 1, RSTART - 1) " | " substr(text, RSTART + RLENGTH)
			match(figure, /[0-9]+/)
			n = substr(figure, RSTART, RLENGTH) + 0
			checked++
			if (n == want) {
				printf "%s: \"%s\" agrees: %s\n", page, figure, what
			} else {
				printf "FAIL: %s: \"%s\" disagrees: %s is %d\n", page, figure, what,
					want > "/dev/stderr"
				failed++
			}
			stated[what] = 1
		}
	}
	# word(RE, LOW, HIGH, WHAT): each figure that RE matches, in words,
	# which the age in days must lie in LOW to HIGH for.
	function word(re, low, high, what, figure) {
		while (match(text, re)) {
			figure = substr(text, RSTART, RLENGTH)
			text = substr(text, 1, RSTART - 1) " | " substr(text, RSTART + RLENGTH)
			checked++
			if (days >= low && days <= high) {
				printf "%s: \"%s\" agrees: %s\n", page, figure, what
			} else {
				printf "FAIL: %s: \"%s\" disagrees: the age is %d days, not %s\n", page,
					figure, days, what > "/dev/stderr"
				failed++
			}
		}
	}
	{ text = $0 }
	END {
		take("[0-9]+ days of " day " seconds", days, "the age in days")
		take("more than [0-9]+ days", days, "the age in days")
		take("[0-9]+ days old", days + 1, "the first whole day past the age")
		take("than [0-9]+ seconds", seconds, "the age in seconds")
		take("less [0-9]+ seconds", seconds + 1, "the age in seconds and one")
		take("-mtime [+][0-9]+", days, "whole days past the age, as find counts them")
		word("(for|than) a month", 28, 31, "a month")
		word("(for|than) a year", 365, 366, "a year")
		split("days seconds", units, " ")
		for (i = 1; i in units; i++)
			if (!stated["the age in " units[i]]) {
				printf "FAIL: %s: states no age in %s\n", page, units[i] > "/dev/stderr"
				failed++
			}
		unit = "(second|minute|hour|day|week|month|year)s?([^a-z]|$)"
		left[1] = "[0-9]+ " unit
		left[2] = "-[acm](time|min) [+-]?[0-9]+"
		left[3] = "(for|than|every|once) an? " unit
		for (i = 1; i in left; i++)
			for (rest = text; match(rest, left[i]); rest = substr(rest, RSTART + RLENGTH)) {
				printf "FAIL: %s: \"%s\" is a figure that no rule here checks\n", page,
					substr(rest, RSTART, RLENGTH) > "/dev/stderr"
				failed++
			}
		printf "%s: %d figures checked, %d wrong\n", page, checked, failed
		exit (failed > 0)
	}'
