#!/bin/bash
# deployment_test.sh SOURCE_DIR BIN_DIR TOOL...: runs the whole-tree purge,
# the clean-up of dangling links and the reading of the record, as
# DEPLOYMENT.md gives them, on a fixture that holds one entry of every
# kind that the text speaks of, and checks what is left, byte for byte.
# It checks too that the manual page of each TOOL, the cron line and the
# service run that same command.  Mounting needs root; the test runs in a
# mount namespace of its own, so that no mount outlives it.  Exits 77,
# skipped, with the reason when something that it needs is missing.
set -euo pipefail
export LC_ALL=C

source_dir=$1
bin_dir=$2
tools=("${@:3}")
doc=$source_dir/DEPLOYMENT.md

# shellcheck source=deployment_lib.sh
. "$(dirname "$0")/deployment_lib.sh"

if [ "${AGESWEEP_IN_NAMESPACE:-}" != yes ]; then
	[ "$(id -u)" = 0 ] || skip "mounting the fixture's file systems needs root"
	for program in find mountpoint perl unshare; do
		command -v $program >/dev/null || skip "$program is not installed"
	done
	# exec replaces this shell, so what it needs is tried first.
	refused=$(unshare --mount --propagation private true 2>&1) ||
		skip "no mount namespace with private mounts can be made here: $refused"
	AGESWEEP_IN_NAMESPACE=yes exec unshare --mount --propagation private "$0" "$@"
fi

status=0
# The fixture's own file system is mounted below a directory of root's,
# not straight in the sticky /tmp, where a purge trusts no mount point.
base=$(mktemp -d)
work=$base/fs
trap 'umount -R "$work" 2>/dev/null; rm -rf "$base"' EXIT
mkdir "$work"
mount -t tmpfs fixture "$work" || skip "no tmpfs could be mounted"
# The fixture holds a device node, which root of a user namespace may not
# make.
mknod "$work/null" c 1 3 2>/dev/null || skip "no device node can be made here"
rm "$work/null"
tree=$work/tree
log=$work/log
export PATH=$bin_dir:$PATH

# joined: a command as one line: continuations joined, and from a manual
# page's display, the prompt dropped and \e read as a backslash.
joined() {
	sed 's/\\e/\\/g; s/^\$ //' | awk '
		{ sub(/^ +/, ""); line = line $0 }
		/ \\$/ { line = substr(line, 1, length(line) - 1); next }
		{ print line; line = "" }'
}

old() {
	touch -h -d '40 days ago' "$@"
}

make_fixture() {
	rm -rf "$tree" "$work/target"
	mkdir -p "$tree/empty" "$tree/nest/a/b" "$tree/full" "$tree/holder" \
		"$tree/.hiddendir" "$tree/mnt-empty" "$tree/mnt-full"
	touch "$tree/fresh" "$tree/full/fresh" "$work/target" "$tree/bound" \
		"$tree/old" "$tree/.hidden" "$tree/with space" "$tree/holder/old" \
		"$tree/.hiddendir/old"
	old "$tree/old" "$tree/.hidden" "$tree/with space" "$tree/holder/old" \
		"$tree/.hiddendir/old" "$work/target"
	perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' \
		"$tree/sock"
	mkfifo "$tree/fifo"
	mknod "$tree/null" c 1 3
	ln -s "$work/target" "$tree/link-old"
	ln -s fresh "$tree/link-fresh"
	ln -s nowhere "$tree/dangling"
	ln -s nowhere "$tree/dangling-new"
	mount -t tmpfs inner "$tree/mnt-empty"
	mount -t tmpfs inner "$tree/mnt-full"
	touch "$tree/mnt-full/old"
	old "$tree/mnt-full/old"
	mount --bind "$work/target" "$tree/bound"
	old "$tree/sock" "$tree/fifo" "$tree/null" "$tree/link-old" "$tree/link-fresh" \
		"$tree/dangling" "$tree/empty" "$tree/nest/a/b" "$tree/nest/a" "$tree/nest" \
		"$tree/full" "$tree/holder" "$tree/.hiddendir" "$tree/mnt-empty" \
		"$tree/mnt-full"
}

left() {
	(cd "$tree" && find . -mindepth 1 | sort)
}

# expect WHAT WANT GOT
expect() {
	[ "$2" = "$3" ] || fail "$1:"$'\n'"$3"$'\n'"not:"$'\n'"$2"
}

kept='./.hiddendir
./bound
./dangling
./dangling-new
./fifo
./fresh
./full
./full/fresh
./holder
./link-fresh
./mnt-empty
./mnt-full
./mnt-full/old
./nest
./nest/a
./null
./sock'
removed="$tree/.hidden
$tree/.hiddendir/old
$tree/empty
$tree/holder/old
$tree/link-old
$tree/nest/a/b
$tree/old
$tree/with space"

recipe=$(block recipe)
[ -n "$recipe" ] || fail "DEPLOYMENT.md has no recipe"
make_fixture
command_status=0
sh -c "${recipe//\/srv\/spool/$tree}" >>"$log" 2>&1 || command_status=$?
expect "the recipe's status" 1 "$command_status"
expect "the recipe left" "$kept" "$(left)"
expect "the target of the link removed" "$work/target" "$(ls "$work/target")"

# The record: how many were removed, which, and which were not.  Each
# command of the block begins at the start of a line.
mapfile -d '' -t reading < <(block record | awk 'NR > 1 && /^[^ ]/ { printf "%c", 0 } 1')
expect "the number of commands that read the record" 3 "${#reading[@]}"
for i in "${!reading[@]}"; do
	reading[i]=${reading[i]//\/var\/log\/spool-purge.log/$log}
done
expect "the count of removals" 8 "$(sh -c "${reading[0]}")"
expect "the names removed" "$removed" "$(sh -c "${reading[1]}" | sort)"
expect "the names not removed" "$tree/bound" "$(sh -c "${reading[2]}")"
expect "the diagnostic" "monthpurge: cannot remove '$tree/bound': Device or resource busy" \
	"$(grep '^monthpurge: ' "$log")"

dangling=$(block dangling)
sh -c "${dangling//\/srv\/spool/$tree}"
expect "the clean-up of dangling links left" "$(echo "$kept" | grep -vx './dangling')" "$(left)"

# The same command everywhere that the documents and the service give it.
want=$(echo "$recipe" | joined)
[ "${#tools[@]}" -gt 0 ] || fail "no tools named to check the pages of"
for page in "${tools[@]}"; do
	awk '/^\.Bd -literal/ { display = 1; next } /^\.Ed/ { display = 0 } display' \
		"$source_dir/tools/$page.1" | joined | sed 's|^find /[^ ]* |find /srv/spool |' |
		grep -qxF "${want//monthpurge/$page}" ||
		fail "$page.1 does not show the recipe"
done
grep -F ' flock -n /run/lock/spool-purge ' "$doc" | grep -qF " $want " ||
	fail "the cron line in DEPLOYMENT.md is not the recipe"
service=$(sed -n 's/^ExecStart=//p' "$source_dir/tools/monthpurge@.service")
as_typed=$(echo "$service" | sed 's|^/usr/bin/find %f |find /srv/spool |; s/ ( / \\( /; s/ ) / \\) /')
expect "the service's command" "$want" "$as_typed"

exit $status
