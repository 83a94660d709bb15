#!/bin/bash
# deployment_directory_service.sh SOURCE_DIR BIN_DIR: root's purge on a
# site whose accounts come from a directory service.  The test runs a
# directory server (slapd) of its own on 127.0.0.1 and the name service's
# daemon (nslcd, which the C library reaches through libnss_ldap), in
# mount, network and process namespaces of its own, with its own
# nsswitch.conf, nslcd.conf, passwd, group and gshadow bound over /etc's
# and a /run of its own for nslcd's socket; the machine's name service and
# daemons are left as they are, and every process that the test starts
# ends with its process namespace.
#
# The directory holds 600 users who matter to no row, then the rows'
# users and groups.  Each configuration serves them otherwise:
#   A  listed whole, members and all, no size limit on the server;
#   B  not listed at all (nss_disable_enumeration), found by name and id;
#   C  groups listed without their members (nss_getgrent_skipmembers),
#      which id still finds;
#   D  listed up to the server's default size limit of 500 entries, so
#      that the rows' users are left out of a listing that ends as if
#      whole;
#   E  the same accounts in /etc/passwd and /etc/group alone.
# Wherever the name service reads more than the files, a listing proves
# nothing of who is in a group, so every directory that a group but
# root's may write is one that anyone could have steered: a member's swap
# of a directory in a private group's home or in a team's tree is refused
# in A to D alike, and so is the removal from such a tree untouched, which
# the files alone (E) let through.  What no group may write is purged
# everywhere, and so is a user's own file by a purge that she runs.
#
# Each row has a tree of its own in each configuration; the attacker's
# swap runs as her, with the ids that id gives her there.  Prints the wall
# and processor time of each purge.  Skips, with the reason, without root,
# without slapd, nslcd, libnss_ldap or another program that it needs, or
# where the namespaces cannot be made.
# shellcheck disable=SC2317 # the rows' functions are called by their names
set -euo pipefail
export LC_ALL=C

# The first argument, the source tree, is passed as to the other deployment
# tests; nothing of it is read.
bin_dir=$(cd "$2" && pwd)

# shellcheck source=deployment_lib.sh
. "$(dirname "$0")/deployment_lib.sh"

slapd=$(command -v slapd || echo /usr/sbin/slapd)
slapadd=$(command -v slapadd || echo /usr/sbin/slapadd)
nslcd=$(command -v nslcd || echo /usr/sbin/nslcd)
schema=/etc/ldap/schema
modules=/usr/lib/ldap
if [ "${AGESWEEP_IN_NAMESPACE:-}" != yes ]; then
	[ "$(id -u)" = 0 ] || skip "a directory server and nslcd of the test's own need root"
	for program in ldapsearch getent id setpriv unshare ip ldconfig; do
		command -v $program >/dev/null || skip "$program is not installed"
	done
	for program in "$slapd" "$slapadd" "$nslcd"; do
		[ -x "$program" ] || skip "$program is not installed"
	done
	for file in "$schema/nis.schema" "$modules/back_mdb.la"; do
		[ -e "$file" ] || skip "slapd's $file is not installed"
	done
	ldconfig -p | grep '^[[:space:]]*libnss_ldap\.so\.2 ' >/dev/null ||
		skip "libnss_ldap.so.2 (libnss-ldapd) is not installed"
	for file in /etc/nsswitch.conf /etc/nslcd.conf /etc/passwd /etc/group /etc/gshadow; do
		[ -f "$file" ] || skip "no $file here for the test's own to be bound over"
	done
	refused=$(unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private \
		true 2>&1) || skip "no mount, network and process namespaces could be made here: $refused"
	setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null ||
		skip "root here cannot become another user (setpriv)"
	export AGESWEEP_IN_NAMESPACE=yes
	exec unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private \
		"$0" "$@"
fi

status=0
base=$(mktemp -d)
chmod 755 "$base"
cd "$base"
slapd_pid=
nslcd_pid=
# shellcheck disable=SC2317 # run by the trap
cleanup() {
	for pid in $nslcd_pid $slapd_pid; do
		kill "$pid" 2>/dev/null || true
	done
	wait
	rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# The purges judge the way to the fixture: it must be root's.
way=$base
while [ "$way" != / ]; do
	owner=$(stat -c %u "$way")
	[ "$owner" = 0 ] || skip "$way on the way to the fixture belongs to user $owner here, not to root"
	way=$(dirname "$way")
done
touch "$base/probe"
chown 2001:2001 "$base/probe" 2>/dev/null ||
	skip "root here cannot give an entry to user 2001 (no id for her in this user namespace)"
rm "$base/probe"
ip link set lo up 2>/dev/null || skip "the loopback of a network namespace cannot be brought up"

# A copy of the purge that every user may run.
mkdir -m 755 "$base/bin"
cp "$bin_dir/monthpurge" "$base/bin/"
purge=$base/bin/monthpurge

# The accounts.  Mara's primary group is vera's private group; cara and
# dan are in crew through its member list alone; sol's private group holds
# her alone.  The fillers' primary group is the files' users.
fillers=600
users='vera:2001:2001 mara:2002:2001 cara:2003:2003 dan:2004:2004 ben:2005:2005 sol:2006:2006'
groups='vera:2001: cara:2003: dan:2004: ben:2005: sol:2006: crew:3000:cara,dan'
every_user=$((1 + fillers + 6))
suffix=dc=agesweep,dc=test

mkdir -m 755 "$base/etc" "$base/ldap" "$base/ldap/db"
etc=$base/etc
ldif=$base/ldap/accounts.ldif
{
	printf 'dn: %s\nobjectClass: dcObject\nobjectClass: organization\no: agesweep\ndc: agesweep\n\n' \
		$suffix
	printf 'dn: ou=%s,%s\nobjectClass: organizationalUnit\nou: %s\n\n' people $suffix people \
		groups $suffix groups
	for ((i = 1; i <= fillers; i++)); do
		printf 'dn: uid=u%d,ou=people,%s\nobjectClass: account\nobjectClass: posixAccount\nuid: u%d\ncn: u%d\nuidNumber: %d\ngidNumber: 100\nhomeDirectory: /nonexistent\n\n' \
			$i $suffix $i $i $((10000 + i))
	done
	for user in $users; do
		IFS=: read -r name uid gid <<<"$user"
		printf 'dn: uid=%s,ou=people,%s\nobjectClass: account\nobjectClass: posixAccount\nuid: %s\ncn: %s\nuidNumber: %d\ngidNumber: %d\nhomeDirectory: /nonexistent\n\n' \
			"$name" $suffix "$name" "$name" "$uid" "$gid"
	done
	for group in $groups; do
		IFS=: read -r name gid members <<<"$group"
		printf 'dn: cn=%s,ou=groups,%s\nobjectClass: posixGroup\ncn: %s\ngidNumber: %d\n' \
			"$name" $suffix "$name" "$gid"
		for member in ${members//,/ }; do
			printf 'memberUid: %s\n' "$member"
		done
		echo
	done
} >"$ldif"

# The same accounts as the files' own lines, for E; A to D keep root's and
# the users' group alone in the files.
files_passwd='root:x:0:0:root:/root:/bin/sh
'
files_group='root:x:0:
users:x:100:
'
all_passwd=$files_passwd$(
	for ((i = 1; i <= fillers; i++)); do
		printf 'u%d:x:%d:100:u%d:/nonexistent:/usr/sbin/nologin\n' $i $((10000 + i)) $i
	done
	for user in $users; do
		IFS=: read -r name uid gid <<<"$user"
		printf '%s:x:%d:%d:%s:/nonexistent:/usr/sbin/nologin\n' "$name" "$uid" "$gid" "$name"
	done
)
all_group=$files_group$(
	for group in $groups; do
		IFS=: read -r name gid members <<<"$group"
		printf '%s:x:%d:%s\n' "$name" "$gid" "$members"
	done
)

for file in nsswitch.conf passwd group gshadow nslcd.conf; do
	: >"$etc/$file"
	mount --bind "$etc/$file" "/etc/$file"
done
chmod 600 "$etc/nslcd.conf" "$etc/gshadow"
mount -t tmpfs run /run
mkdir -m 755 /run/nslcd

# slapd.conf with the size limit LIMIT, or the server's default where it
# is empty.
slapd_conf() {
	cat <<-EOF
		include $schema/core.schema
		include $schema/cosine.schema
		include $schema/nis.schema
		modulepath $modules
		moduleload back_mdb
		pidfile $base/ldap/slapd.pid
		loglevel none
		${1:+sizelimit $1}
		database mdb
		suffix "$suffix"
		directory $base/ldap/db
		index objectClass,uid,uidNumber,gidNumber,memberUid eq
	EOF
}
slapd_conf "" >"$base/ldap/slapd.conf"
"$slapadd" -q -f "$base/ldap/slapd.conf" -l "$ldif" >"$base/ldap/slapadd.log" 2>&1 ||
	fail "slapadd refused the accounts:"$'\n'"$(cat "$base/ldap/slapadd.log")"

# start_slapd LIMIT: (re)starts the server with that size limit, and waits
# until it answers.
start_slapd() {
	if [ -n "$slapd_pid" ]; then
		kill "$slapd_pid"
		wait "$slapd_pid" || true
		slapd_pid=
	fi
	slapd_conf "$1" >"$base/ldap/slapd.conf"
	"$slapd" -d 0 -f "$base/ldap/slapd.conf" -h ldap://127.0.0.1/ 2>>"$base/ldap/slapd.log" &
	slapd_pid=$!
	for _ in $(seq 500); do
		ldapsearch -x -H ldap://127.0.0.1/ -b '' -s base >/dev/null 2>&1 && return 0
		kill -0 "$slapd_pid" 2>/dev/null || break
		sleep 0.01
	done
	fail "slapd did not answer:"$'\n'"$(cat "$base/ldap/slapd.log")"
	return 1
}

# start_nslcd OPTIONS: (re)starts nslcd with nslcd.conf's OPTIONS lines,
# and waits for its socket.
start_nslcd() {
	if [ -n "$nslcd_pid" ]; then
		kill "$nslcd_pid"
		wait "$nslcd_pid" || true
		nslcd_pid=
	fi
	rm -f /run/nslcd/socket
	printf 'uri ldap://127.0.0.1/\nbase %s\n%s' $suffix "$1" >"$etc/nslcd.conf"
	"$nslcd" -n 2>>"$base/ldap/nslcd.log" &
	nslcd_pid=$!
	for _ in $(seq 500); do
		[ -S /run/nslcd/socket ] && return 0
		kill -0 "$nslcd_pid" 2>/dev/null || break
		sleep 0.01
	done
	fail "nslcd made no socket:"$'\n'"$(cat "$base/ldap/nslcd.log")"
	return 1
}

# The configurations: the name service, the server's size limit, nslcd's
# options.
configure() {
	case $1 in
	E)
		printf 'passwd: files\ngroup: files\nshadow: files\ngshadow: files\n' >"$etc/nsswitch.conf"
		printf '%s\n' "$all_passwd" >"$etc/passwd"
		printf '%s\n' "$all_group" >"$etc/group"
		return 0
		;;
	esac
	printf 'passwd: files ldap\ngroup: files ldap\nshadow: files\ngshadow: files\n' \
		>"$etc/nsswitch.conf"
	printf '%s' "$files_passwd" >"$etc/passwd"
	printf '%s' "$files_group" >"$etc/group"
	case $1 in
	A) start_slapd unlimited && start_nslcd '' ;;
	B) start_slapd unlimited && start_nslcd $'nss_disable_enumeration yes\n' ;;
	C) start_slapd unlimited && start_nslcd $'nss_getgrent_skipmembers yes\n' ;;
	D) start_slapd '' && start_nslcd '' ;;
	esac
}

# premise CONFIGURATION: whether the name service serves the accounts as
# that configuration says; fails with what it showed otherwise.
premise() {
	local listing count crew dan_groups
	local expected_count=$every_user expected_crew='crew:*:3000:cara,dan'
	listing=$(getent passwd) || fail "$1: getent passwd exited $?"
	count=$(grep -c '' <<<"$listing") || true
	# The members in order of their names.
	crew=$(getent group crew) && crew=${crew%:*}:$(tr , '\n' <<<"${crew##*:}" | sort | paste -sd ,) ||
		crew="(none)"
	dan_groups=$(id -Gn dan 2>&1) || true
	case $1 in
	B) expected_count=1 ;;
	C) expected_crew='crew:*:3000:' ;;
	D)
		# Fewer than all, with the rows' users left out.
		if [ "$count" -le 1 ] || [ "$count" -ge "$every_user" ]; then
			fail "$1: the listing of users held $count of $every_user entries, not fewer"
		fi
		if grep -q '^mara:' <<<"$listing"; then
			fail "$1: the listing of users names mara"
		fi
		expected_count=$count
		;;
	E) expected_crew=crew:x:3000:cara,dan ;;
	esac
	[ "$count" = "$expected_count" ] ||
		fail "$1: the listing of users held $count entries, not $expected_count"
	[ "$crew" = "$expected_crew" ] || fail "$1: getent group crew gave '$crew', not '$expected_crew'"
	[[ " $dan_groups " == *" crew "* ]] || fail "$1: id -Gn dan gave '$dan_groups', without crew"
	getent passwd mara >/dev/null || fail "$1: mara is not found by her name"
}

# user_ids USER: setpriv's options that make a process USER, with the uid,
# primary group and groups that id gives her.  as USER COMMAND...: runs
# COMMAND so.
user_ids() {
	local uid gid list
	uid=$(id -u "$1") && gid=$(id -g "$1") && list=$(id -G "$1" | tr ' ' ,) &&
		echo "--reuid=$uid --regid=$gid --groups=$list"
}
as() {
	local options
	options=$(user_ids "$1") || return 1
	shift
	# shellcheck disable=SC2086 # the options are words
	setpriv $options -- "$@"
}

# dir MODE OWNER PATH and old OWNER PATH: the fixtures' directories, and
# their files 40 days old.
dir() {
	install -d -m "$1" -o "${2%:*}" -g "${2#*:}" "$3"
}
old() {
	install -m 644 -o "${1%:*}" -g "${1#*:}" /dev/null "$2" && touch -d '40 days ago' "$2"
}

# The rows' trees, each in the row's own directory T.  A swap is the
# attacker's own commands as her; the row fails where she could not.
# shellcheck disable=SC2016 # the attacker's shell expands her arguments
make_private_swapped() {
	dir 755 root:root "$1/home" &&
		dir 775 vera:vera "$1/home/vera" &&
		dir 755 vera:vera "$1/home/vera/sub" &&
		dir 755 vera:vera "$1/home/vera/papers" &&
		old vera:vera "$1/home/vera/sub/old" &&
		old vera:vera "$1/home/vera/papers/old" &&
		# Mara writes vera's home through her primary group: she
		# renames vera's sub away, and leaves a link to vera's papers
		# in its place.
		as mara sh -c 'mv "$1/sub" "$1/sub.was" && ln -s papers "$1/sub"' sh "$1/home/vera" &&
		[ "$(readlink "$1/home/vera/sub")" = papers ]
}
# shellcheck disable=SC2016
make_team_swapped() {
	dir 755 root:root "$1/home" &&
		dir 755 cara:cara "$1/home/cara" &&
		old cara:cara "$1/home/cara/old" &&
		dir 2775 root:crew "$1/team" &&
		dir 2775 cara:crew "$1/team/cara" &&
		old cara:crew "$1/team/cara/old" &&
		# Dan writes the team's directory as a member of crew: he
		# renames cara's directory away, and links her home in its
		# place.
		as dan sh -c 'mv "$1/team/cara" "$1/team/cara.was" && ln -s "$1/home/cara" "$1/team/cara"' \
			sh "$1" &&
		[ "$(readlink "$1/team/cara")" = "$1/home/cara" ]
}
make_private_alone() {
	dir 755 root:root "$1/home" &&
		dir 775 sol:sol "$1/home/sol" &&
		dir 755 sol:sol "$1/home/sol/sub" &&
		old sol:sol "$1/home/sol/sub/old"
}
make_team_untouched() {
	dir 2775 root:crew "$1/team" &&
		dir 2775 cara:crew "$1/team/cara" &&
		old cara:crew "$1/team/cara/old"
}
make_roots_tree() {
	dir 755 root:root "$1/srv" &&
		dir 755 root:root "$1/srv/spool" &&
		old ben:ben "$1/srv/spool/old"
}
make_own_directory() {
	dir 755 root:root "$1/home" &&
		dir 755 ben:ben "$1/home/ben" &&
		dir 755 ben:ben "$1/home/ben/proj" &&
		old ben:ben "$1/home/ben/proj/old"
}
make_as_owner() {
	dir 755 root:root "$1/home" &&
		dir 775 cara:cara "$1/home/cara" &&
		old cara:cara "$1/home/cara/old"
}

# The rows: the tree, the path purged below it, who runs the purge, and
# what becomes of the path in A, B, C, D and E: gone, or kept with the
# diagnostic of an untrusted link or directory on the way.
rows='
private_swapped  home/vera/sub/old   root  link  link  link  link  link
team_swapped     team/cara/old       root  link  link  link  link  link
private_alone    home/sol/sub/old    root  dir   dir   dir   dir   gone
team_untouched   team/cara/old       root  dir   dir   dir   dir   gone
roots_tree       srv/spool/old       root  gone  gone  gone  gone  gone
own_directory    home/ben/proj/old   root  gone  gone  gone  gone  gone
as_owner         home/cara/old       cara  gone  gone  gone  gone  gone
'
# Where a row is refused: its first untrusted step, and who could have put
# it there, as the diagnostic names them.
declare -A step=([private_swapped]=home/vera/sub [team_swapped]=team/cara
	[private_alone]=home/sol/sub [team_untouched]=team/cara)
declare -A who=([private_swapped]="user vera or group vera" [team_swapped]="group crew"
	[private_alone]="user sol or group sol" [team_untouched]="group crew")
configurations=(A B C D E)
declare -A due=([gone]="remove it" [link]="refuse for an untrusted symbolic link"
	[dir]="refuse for an untrusted directory")

declare -A timing
for column in "${!configurations[@]}"; do
	configuration=${configurations[column]}
	configure "$configuration" || continue
	premise "$configuration"
	mkdir -m 755 "$base/$configuration"
	while read -r -a fields; do
		[ ${#fields[@]} -gt 0 ] || continue
		row=${fields[0]} path=${fields[1]} runner=${fields[2]} expected=${fields[3 + column]}
		tree=$base/$configuration/$row
		mkdir -m 755 "$tree"
		if ! "make_$row" "$tree" 2>"$base/make.err"; then
			fail "$configuration $row: the fixture could not be made:"$'\n'"$(cat "$base/make.err")"
			continue
		fi
		target=$tree/$path
		run=()
		if [ "$runner" != root ]; then
			options=$(user_ids "$runner") || fail "$configuration $row: id knows no $runner"
			read -r -a run <<<"setpriv $options --"
		fi
		run_status=0
		TIMEFORMAT='%3R %3U %3S'
		{ time "${run[@]}" "$purge" "$target" >"$base/out" 2>"$base/err"; } 2>"$base/time" ||
			run_status=$?
		# In milliseconds, the processor's time as the user's and the
		# system's together.
		read -r wall user system <"$base/time"
		printf -v "timing[$row.$configuration]" '%s/%.3f' "$wall" \
			"$((10#${user/./} + 10#${system/./}))e-3"
		printf -v expected_out '%s\r\ngone....\n1\n' "$target"
		expected_err=
		expected_status=0
		if [ "$expected" != gone ]; then
			what=directory
			[ "$expected" = dir ] || what="symbolic link"
			printf -v expected_out '%s\r\n1\n' "$target"
			expected_err="monthpurge: cannot remove '$target': untrusted $what on the way:"
			expected_err+=" '$tree/${step[$row]}', that ${who[$row]} could have put there"$'\n'
			expected_status=1
		fi
		IFS= read -r -d '' out <"$base/out" || true
		IFS= read -r -d '' err <"$base/err" || true
		if [ "$out" != "$expected_out" ] || [ "$err" != "$expected_err" ] ||
			[ $run_status != $expected_status ]; then
			fail "$configuration $row: monthpurge '$target' as $runner, due to ${due[$expected]}, exited $run_status with:"$'\n'"$(cat -A "$base/out" "$base/err")"
		fi
		if [ "$expected" = gone ]; then
			if [ -e "$target" ] || [ -L "$target" ]; then
				fail "$configuration $row: '$target' is still there"
			fi
		else
			[ -f "$target" ] || fail "$configuration $row: '$target' is gone"
		fi
	done <<<"$rows"
done

# The times of the purges, for the record.
printf '%-16s' 'wall/cpu s'
printf ' %-12s' "${configurations[@]}"
echo
while read -r row _; do
	[ -n "$row" ] || continue
	printf '%-16s' "$row"
	for configuration in "${configurations[@]}"; do
		printf ' %-12s' "${timing[$row.$configuration]:--}"
	done
	echo
done <<<"$rows"
exit $status
