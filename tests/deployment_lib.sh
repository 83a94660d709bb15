# shellcheck shell=bash
# Sourced by the deployment tests: how a test skips or fails, the
# documented commands, and the record that the purges' logs hold.

# skip REASON: the test is skipped, as ctest reads exit status 77.
skip() {
	echo "skipped: $*"
	exit 77
}

# fail WHAT: the test fails at its end, and goes on.
# shellcheck disable=SC2034 # status is the sourcing script's
fail() {
	echo "FAIL: $*" >&2
	status=1
}

# block NAME: the indented block that follows <!-- tested: NAME --> in
# $doc, without its indent.
# shellcheck disable=SC2154 # doc is the sourcing script's
block() {
	awk -v marker="<!-- tested: $1 -->" '
		$0 == marker { found = 1; next }
		found && /^    / { started = 1; print substr($0, 5); next }
		started { exit }' "$doc"
}

# read_record DIR LOG...: reads the logs of monthpurge runs, written with
# 2>&1, byte for byte, and writes into DIR the paths removed (a name line
# followed by its removal line) and those named but not removed, each
# ending in a NUL; the diagnostics, a line each; and the sum of the count
# lines.  Every path of the fixtures begins with a slash, so that neither a
# count nor a diagnostic can be taken for one.  Fails on anything else.
read_record() {
	local dir=$1
	shift
	perl -e '
		my $dir = shift;
		open(my $removed, ">", "$dir/removed") or die "$!\n";
		open(my $kept, ">", "$dir/kept") or die "$!\n";
		open(my $diagnostics, ">", "$dir/diagnostics") or die "$!\n";
		my $count = 0;
		for my $log (@ARGV) {
			open(my $in, "<", $log) or die "$log: $!\n";
			local $/;
			$_ = <$in>;
			while ((pos() // 0) < length) {
				if (/\G([0-9]+)\n/gc) {
					$count += $1;
				} elsif (/\G(monthpurge: [^\n]*\n)/gc) {
					print $diagnostics $1;
				} elsif (/\G(\/.*?)\r\n/gcs) {
					print {/\Ggone\.\.\.\.\n/gc ? $removed : $kept} "$1\0";
				} else {
					die "$log: no record at byte " . (pos() // 0) . "\n";
				}
			}
		}
		open(my $sum, ">", "$dir/count") or die "$!\n";
		print $sum "$count\n";' "$dir" "$@"
}

# unmoved BASE FILE...: whether the scripts FILE name an absolute path that
# is not below BASE, outside their comments (an #SBATCH line counts).
unmoved() {
	local base=$1
	shift
	awk -v base="$base" '
		/^ *#/ && !/^#SBATCH/ { next }
		{
			while ((i = index($0, base)) > 0)
				$0 = substr($0, 1, i - 1) "BASE" substr($0, i + length(base))
		}
		/(^|[ "=(<>])\// { print FILENAME ": " $0; found = 1 }
		END { exit !found }' "$@"
}
