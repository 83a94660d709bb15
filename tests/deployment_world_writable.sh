#!/bin/bash
# deployment_world_writable.sh SOURCE_DIR BIN_DIR: the purge of DEPLOYMENT.md
# for /tmp and trees where users make directories that others may write,
# as written there, on a sticky directory of root's like /tmp holding
# another user's directories: private, 0777 and 1777, and root's 1777
# one.  It must name and remove only what lies outside the directories
# that others may write, or is such a directory and empty, and exit 0
# where the whole-tree purge refuses the rest and exits 1.  Another user's
# entries need root to be made; skips, with the reason, without it.
set -euo pipefail
export LC_ALL=C

source_dir=$1
bin_dir=$2
doc=$source_dir/DEPLOYMENT.md
# shellcheck source=deployment_lib.sh
. "$(dirname "$0")/deployment_lib.sh"

[ "$(id -u)" = 0 ] || skip "another user's directories are made as root"
for program in find mountpoint; do
	command -v $program >/dev/null || skip "$program is not installed"
done

status=0
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
chmod 755 "$base"
# What it needs: to give entries to nobody, and a way to the fixture that
# only root may change, as the rule judges the way.
touch "$base/probe"
chown 65534:65534 "$base/probe" 2>/dev/null ||
	skip "root here cannot give an entry to user 65534 (no id for her in this user namespace)"
rm "$base/probe"
way=$base
while [ "$way" != / ]; do
	owner=$(stat -c %u "$way")
	[ "$owner" = 0 ] ||
		skip "$way on the way to the fixture belongs to user $owner here, not to root"
	way=$(dirname "$way")
done
tmp=$base/tmp
command=$(block world-writable)
if [ -z "$command" ] || ! grep -q '^find /tmp ' <<<"$command"; then
	fail "DEPLOYMENT.md has no purge of /tmp that the test knows"
	exit 1
fi
command=${command/#find \/tmp /find $tmp }

# As a user leaves /tmp: her file in it, her private directory, her
# directories for all, root's, and empty ones.
mkdir -m 1777 "$tmp"
mkdir -m 700 "$tmp/own"
mkdir -m 777 "$tmp/open" "$tmp/open/sub" "$tmp/open-empty"
mkdir -m 1777 "$tmp/sticky" "$tmp/roots"
touch "$tmp/file" "$tmp/own/f" "$tmp/open/f" "$tmp/open/sub/f" "$tmp/sticky/f" "$tmp/roots/f"
chown -R 65534:65534 "$tmp/file" "$tmp/own" "$tmp/open" "$tmp/open-empty" "$tmp/sticky" \
	"$tmp/roots/f"
find "$tmp" -mindepth 1 -exec touch -d '40 days ago' {} +

run_status=0
(cd / && PATH=$bin_dir:$PATH sh -c "$command") >"$base/out" 2>&1 || run_status=$?
[ "$run_status" = 0 ] || fail "the purge of /tmp exited $run_status:"$'\n'"$(cat "$base/out")"
[ "$(tr -d '\r' <"$base/out" | sort)" = "$(printf '%s\n' 3 "$tmp/file" "$tmp/open-empty" \
	"$tmp/own/f" gone.... gone.... gone.... | sort)" ] ||
	fail "the purge of /tmp wrote:"$'\n'"$(cat -A "$base/out")"
[ "$(cd "$tmp" && find . -mindepth 1 | sort | paste -sd' ')" = \
	"./open ./open/f ./open/sub ./open/sub/f ./own ./roots ./roots/f ./sticky ./sticky/f" ] ||
	fail "the purge of /tmp left:"$'\n'"$(cd "$tmp" && find . | sort)"
exit $status
