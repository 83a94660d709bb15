#!/bin/bash
# deployment_across_hosts.sh SOURCE_DIR BIN_DIR: runs the script of
# DEPLOYMENT.md that purges one tree from several hosts with GNU parallel
# over ssh, as written there, on hosts made here: three network namespaces
# on a bridge, each with an sshd of its own, and a fourth, the list host,
# that runs the script.  All of them share one mount namespace, so that
# the fixture's file system is one that every host mounts, as a shared one
# would be.  The script runs once with every host up, once with one host's
# sshd stopped, and once more with --resume-failed, and after each run the
# tree, the hosts' logs and the joblog must be as the document says.
#
# The addresses are in 127.0.0.0/8, on interfaces of the test's own
# namespaces alone, which route them (route_localnet) and have no
# loopback of their own up.  Root's home is a directory of the test's in
# its mount namespace: the keys and known hosts that the test makes are
# root's there, and no start-up file of the machine's changes the remote
# shell's PATH, which the sshds set to a directory holding the built
# monthpurge, so that the script finds it as a deployer's finds the
# installed one.  Skips, with the reason, without root, without a program
# it needs, or where no network namespace can be made.
set -euo pipefail
export LC_ALL=C

source_dir=$1
bin_dir=$2
doc=$source_dir/DEPLOYMENT.md
# shellcheck source=deployment_lib.sh
. "$(dirname "$0")/deployment_lib.sh"

sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ "${AGESWEEP_IN_NAMESPACE:-}" != yes ]; then
	[ "$(id -u)" = 0 ] || skip "network namespaces and sshd need root"
	for program in parallel ssh ssh-keygen ip nsenter unshare setpriv timeout flock find mountpoint perl; do
		command -v $program >/dev/null || skip "$program is not installed"
	done
	[ -x "$sshd" ] || skip "sshd is not installed"
	[[ "$(parallel --version 2>/dev/null)" == "GNU parallel"* ]] ||
		skip "the parallel installed is not GNU parallel"
	unshare --mount --net true 2>/dev/null || skip "no network namespace could be made"
	unshare --net sh -c 'echo 1 >/proc/sys/net/ipv4/conf/all/route_localnet' 2>/dev/null ||
		skip "a network namespace's settings in /proc/sys cannot be written here"
	setpriv --groups=0 true 2>/dev/null ||
		skip "setgroups is refused here, as in a user namespace, and sshd needs it"
	export AGESWEEP_IN_NAMESPACE=yes
	exec unshare --mount --propagation private "$0" "$@"
fi

status=0
started=$SECONDS
base=$(mktemp -d)
# The purges judge the way to the tree: it must be root's, as it is where
# root's identity is the machine's.
way=$base
while [ "$way" != / ]; do
	owner=$(stat -c %u "$way")
	if [ "$owner" != 0 ]; then
		rm -rf "$base"
		skip "$way on the way to the fixture belongs to user $owner here, not to root"
	fi
	way=$(dirname "$way")
done
home=$(getent passwd 0 | cut -d: -f6)
processes=()
# shellcheck disable=SC2317 # run by the trap
cleanup() {
	for pid in "${processes[@]}"; do
		kill "$pid" 2>/dev/null || true
	done
	wait
	umount "$home" 2>/dev/null || true
	umount /etc/shadow 2>/dev/null || true
	umount -R "$base/fs" 2>/dev/null || true
	rm -rf "$base"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

# sshd, without PAM, lets root in only where her password is not locked:
# the test's own shadow line says so, whatever the machine's says or lets
# be read.
printf 'root:*:::::::\n' >"$base/shadow"
chmod 600 "$base/shadow"
mount --bind "$base/shadow" /etc/shadow

# What the remote shells and the test read, before root's home is hidden:
# the build directory may lie below it.
mkdir "$base/bin" "$base/home"
cp "$bin_dir/monthpurge" "$base/bin/"
script=$(block across-hosts)
[ -n "$script" ] || {
	fail "DEPLOYMENT.md has no script for across hosts"
	exit 1
}

# The fixture's file system, below a directory of root's, and on it the
# directories that the script names; sshd's own directory, on a /run of
# the namespace's.
mkdir "$base/fs"
mount -t tmpfs fixture "$base/fs"
fs=$base/fs
root=$fs/root
tree=$fs/scratch
mkdir -p "$root/run/lock" "$root/var/lib/agesweep" "$root/etc/agesweep" "$root/var/log" \
	"$root/usr/local/sbin"
mount -t tmpfs run /run
mkdir -m 755 /run/sshd
chmod 700 "$base/home"
mount --bind "$base/home" "$home"

# The script with its paths moved below $root and the tree's to $tree.
script=$(echo "$script" | sed -e "s|/run/lock/|$root/run/lock/|g" \
	-e "s|/var/lib/agesweep/|$root/var/lib/agesweep/|g" \
	-e "s|/etc/agesweep/|$root/etc/agesweep/|g" -e "s|/var/log/|$root/var/log/|g" \
	-e "s|find /scratch |find $tree |")
purge=$root/usr/local/sbin/scratch-purge
echo "$script" >"$purge"
if unmoved "$base" "$purge" >&2; then
	fail "the script names a path that the test does not move"
	exit 1
fi
hosts_file=$root/etc/agesweep/scratch.hosts
joblog=$root/var/log/scratch.joblog
list=$root/var/lib/agesweep/scratch.list

in_ns() {
	local pid=$1
	shift
	nsenter --net="/proc/$pid/ns/net" "$@"
}

# new_namespace: a process that holds a new network namespace, in ns_pid.
new_namespace() {
	unshare --net sleep 300 &
	ns_pid=$!
	processes+=("$ns_pid")
	local ours
	ours=$(readlink /proc/self/ns/net)
	for _ in $(seq 500); do
		if [ "$(readlink "/proc/$ns_pid/ns/net")" != "$ours" ]; then
			break
		fi
		sleep 0.01
	done
	in_ns "$ns_pid" sh -c 'echo 1 >/proc/sys/net/ipv4/conf/all/route_localnet'
}

# The list host, with the bridge.
new_namespace
list_host=$ns_pid
in_ns "$list_host" ip link add bridge0 type bridge
in_ns "$list_host" ip address add 127.25.0.1/24 dev bridge0
in_ns "$list_host" ip link set bridge0 up

ssh_dir=$home/.ssh
mkdir -m 700 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -C agesweep-test -f "$ssh_dir/id_ed25519"
cp "$ssh_dir/id_ed25519.pub" "$base/authorized_keys"
printf '%s\n' 'BatchMode yes' 'ConnectTimeout 10' >"$ssh_dir/config"

hosts=(127.25.0.2 127.25.0.3 127.25.0.4)
sshd_pids=()
for i in "${!hosts[@]}"; do
	host=${hosts[i]}
	new_namespace
	in_ns "$list_host" ip link add "veth$i" type veth peer name eth0 netns "/proc/$ns_pid/ns/net"
	in_ns "$list_host" ip link set "veth$i" master bridge0 up
	in_ns "$ns_pid" ip address add "$host/24" dev eth0
	in_ns "$ns_pid" ip link set eth0 up
	ssh-keygen -q -t ed25519 -N '' -C "$host" -f "$base/host$i"
	echo "$host $(cut -d' ' -f1,2 "$base/host$i.pub")" >>"$ssh_dir/known_hosts"
	cat >"$base/sshd$i.conf" <<-EOF
		ListenAddress $host:22
		HostKey $base/host$i
		AuthorizedKeysFile $base/authorized_keys
		PermitRootLogin prohibit-password
		AuthenticationMethods publickey
		KbdInteractiveAuthentication no
		PasswordAuthentication no
		UsePAM no
		StrictModes no
		PidFile none
		SetEnv PATH=$base/bin:/usr/bin:/bin
	EOF
	"$sshd" -t -f "$base/sshd$i.conf"
	# Not through in_ns: $! must be the sshd's own process, to stop it by.
	nsenter --net="/proc/$ns_pid/ns/net" timeout 300 "$sshd" -D -E "$base/sshd$i.log" \
		-f "$base/sshd$i.conf" &
	sshd_pids[i]=$!
	processes+=("$!")
done

for i in "${!hosts[@]}"; do
	for try in $(seq 50); do
		where=$(in_ns "$list_host" ssh "${hosts[i]}" command -v monthpurge 2>"$base/ssh.err") && break
		if [ "$try" = 50 ]; then
			cat "$base/ssh.err" "$base/sshd$i.log" >&2
			fail "${hosts[i]} could not be reached over ssh"
			exit 1
		fi
		sleep 0.1
	done
	[ "$where" = "$base/bin/monthpurge" ] || {
		fail "on ${hosts[i]}, monthpurge is $where"
		exit 1
	}
done
printf '%s\n' "${hosts[@]}" >"$hosts_file"
echo "four network namespaces, hosts ${hosts[*]} reached over ssh from 127.25.0.1" \
	"after $((SECONDS - started)) s"

old() {
	touch -h -d '40 days ago' "$@"
}

# Five directories of 1000 old files, new files, and an old entry of every
# kind that a name or a batch can make go wrong.
# shellcheck disable=SC2016 # names, not expansions
odd_names=('with space' $'new\nline' "it's" 'a"b' 'dollar$HOME' '-dash' '--' $'ctl\001'
	'back\slash' $'\xff\xfe' 'ünï' '*' ' lead' 'trail ' '$(touch nowhere)')
make_fixture() {
	if [ -e "$tree/bound" ]; then
		umount "$tree/bound"
	fi
	rm -rf "$tree" "$fs/target"
	mkdir -p "$tree/new" "$tree/full" "$tree/empty"
	for d in 0 1 2 3 4; do
		mkdir "$tree/d$d"
		(cd "$tree/d$d" && seq -f 'f%04g' 0 999 | xargs touch -d '40 days ago')
	done
	(cd "$tree/new" && seq -f 'n%03g' 0 299 | xargs touch)
	touch "$tree/full/fresh" "$fs/target" "$tree/bound"
	for name in "${odd_names[@]}"; do
		touch "$tree/$name"
		old "$tree/$name"
	done
	ln -s "$fs/target" "$tree/link-old"
	mkfifo "$tree/fifo"
	mount --bind "$fs/target" "$tree/bound"
	old "$fs/target" "$tree/link-old" "$tree/fifo" "$tree/empty" "$tree/full"
	rm -f "$root"/var/log/scratch.*
}

# entries: the tree's entries, each ending in a NUL, sorted.
entries() {
	find "$tree" -mindepth 1 -print0 | sort -z
}

# nul_lines: NUL-ended names as lines, for a message.
nul_lines() {
	tr '\0' '\n' | head -n 20
}

make_fixture
kept=$base/kept
{
	printf '%s\0' "$tree/bound" "$tree/fifo" "$tree/full" "$tree/full/fresh" "$tree/new" \
		"$tree"/new/n* "$tree"/d[0-4]
} | sort -z >"$kept"
entries | comm -z -23 - "$kept" >"$base/old"
echo "fixture: $(entries | tr -cd '\0' | wc -c) entries, $(tr -cd '\0' <"$base/old" | wc -c)" \
	"of them old and removable"

# run NAME ARGS...: the script on the list host, its output and status kept.
run() {
	local name=$1 began=$SECONDS
	shift
	run_status=0
	in_ns "$list_host" sh "$purge" "$@" >"$base/$name.out" 2>&1 || run_status=$?
	echo "$name: status $run_status after $((SECONDS - began)) s"
	sed 's/^/    /' "$base/$name.out"
}

# batches: the joblog's lines, as Seq, Host, Exitval and Signal.
batches() {
	awk -F'\t' '/^[0-9]+\t/ { print $1, $2, $7, $8 }' "$joblog"
}

# check_record WHAT WANT_REMOVED [BUSY]: the logs of the hosts, all
# together, name each entry of WANT_REMOVED removed once and no other, and
# BUSY, the busy mount point unless given empty, not removed, with its
# diagnostic, and nothing else.
check_record() {
	local what=$1 want=$2 busy=${3-$tree/bound} logs
	mapfile -t logs < <(find "$root/var/log" -name 'scratch.*.log' | sort)
	mkdir -p "$base/record"
	read_record "$base/record" "${logs[@]}" || fail "$what: the logs cannot be read"
	sort -z "$base/record/removed" >"$base/record/removed.sorted"
	local twice
	twice=$(uniq -zd "$base/record/removed.sorted" | nul_lines)
	[ -z "$twice" ] || fail "$what: the logs name removals twice:"$'\n'"$twice"
	cmp -s "$want" "$base/record/removed.sorted" ||
		fail "$what: the logs name removed, of what they should not or not of what they should:"$'\n'"$(sort -zu "$base/record/removed" | comm -z -3 "$want" - | nul_lines)"
	[ "$(sort -zu "$base/record/kept" | tr '\0' '\n')" = "$busy" ] ||
		fail "$what: the logs name not removed:"$'\n'"$(nul_lines <"$base/record/kept")"
	# shellcheck disable=SC2016 # the quotes of the diagnostic
	[ "$(sort -u "$base/record/diagnostics")" = \
		"${busy:+monthpurge: cannot remove '$busy': Device or resource busy}" ] ||
		fail "$what: the diagnostics are:"$'\n'"$(cat "$base/record/diagnostics")"
}

# slices SEQ...: the paths of the list's batches SEQ, 1000 to a batch.
slices() {
	perl -e '
		local $/ = "\0";
		open(my $in, "<", shift) or die "$!\n";
		my %want = map { $_ => 1 } @ARGV;
		my $n = 0;
		while (<$in>) {
			print if $want{int($n++ / 1000) + 1};
		}' "$list" "$@"
}

# Every host up.
run all-hosts
[ "$run_status" = 1 ] || fail "with every host up the status is $run_status"
cmp -s "$kept" <(entries) ||
	fail "with every host up the tree kept, beside what it should:"$'\n'"$(entries | comm -z -3 "$kept" - | nul_lines)"
in_list=$(tr -cd '\0' <"$list" | wc -c)
batches >"$base/all-hosts.batches"
echo "joblog (Seq Host Exitval Signal):"
sed 's/^/    /' "$base/all-hosts.batches"
[ "$(wc -l <"$base/all-hosts.batches")" = $(((in_list + 999) / 1000)) ] ||
	fail "$in_list paths did not make batches of 1000"
for host in "${hosts[@]}"; do
	grep -q " $host " "$base/all-hosts.batches" || fail "$host ran no batch"
	ls "$root/var/log/scratch.$host".[0-9]*.log >/dev/null 2>&1 || fail "$host wrote no log"
done
[ "$(awk '$3 != 0 { print $3, $4 }' "$base/all-hosts.batches")" = "1 0" ] ||
	fail "with every host up, not the batch of the busy mount point alone failed, with 1"
sort -z "$base/old" >"$base/old.sorted"
check_record "with every host up" "$base/old.sorted"
echo "logs: $(cd "$root/var/log" && find . -name 'scratch.*.log' | sort | sed 's|^\./||' | paste -sd' ')"

# One host's sshd stopped: its batches fail with 255 and leave their paths.
dead=${hosts[2]}
kill "${sshd_pids[2]}"
wait "${sshd_pids[2]}" || true
make_fixture
run one-host-down
batches >"$base/one-host-down.batches"
echo "joblog (Seq Host Exitval Signal):"
sed 's/^/    /' "$base/one-host-down.batches"
failed=$(awk '$3 != 0' "$base/one-host-down.batches" | wc -l)
[ "$run_status" = "$failed" ] || fail "with $dead down the status is $run_status, not $failed"
mapfile -t dead_seqs < <(awk -v dead="$dead" '$2 == dead { print $1 }' "$base/one-host-down.batches")
[ "${#dead_seqs[@]}" -gt 0 ] || fail "no batch went to $dead"
[ -z "$(awk -v dead="$dead" '$2 == dead && ($3 != 255 || $4 != 0)' "$base/one-host-down.batches")" ] ||
	fail "a batch on $dead did not end with 255"
[ -z "$(awk -v dead="$dead" '$2 != dead && $3 != 0 && $3 != 1' "$base/one-host-down.batches")" ] ||
	fail "a batch on a host that is up failed otherwise than with 1"
! ls "$root/var/log/scratch.$dead".* >/dev/null 2>&1 || fail "$dead wrote a log"
slices "${dead_seqs[@]}" | sort -z >"$base/dead"
sort -zmu "$base/dead" "$kept" >"$base/left"
cmp -s "$base/left" <(entries) ||
	fail "with $dead down the tree is not what its batches leave:"$'\n'"$(entries | comm -z -3 "$base/left" - | nul_lines)"
echo "$dead left $(tr -cd '\0' <"$base/dead" | wc -c) paths of batches ${dead_seqs[*]}" \
	"untouched, $(comm -z -23 "$base/left" "$kept" | tr -cd '\0' | wc -c) of them old"
comm -z -23 "$base/old.sorted" "$base/left" >"$base/removed.sorted"
busy=$tree/bound
if grep -zqxF "$busy" "$base/dead"; then
	busy=
fi
check_record "with $dead down" "$base/removed.sorted" "$busy"

# The failed batches again, with the dead host out of the hosts file, over
# the same list.
cp "$list" "$base/list.before"
grep -vxF "$dead" "$hosts_file" >"$hosts_file.new"
mv "$hosts_file.new" "$hosts_file"
run resume-failed --resume-failed
batches >"$base/resume-failed.batches"
echo "joblog (Seq Host Exitval Signal):"
sed 's/^/    /' "$base/resume-failed.batches"
[ "$run_status" = 1 ] || fail "the run of the failed batches has status $run_status"
cmp -s "$list" "$base/list.before" || fail "--resume-failed made a new list"
cmp -s "$kept" <(entries) ||
	fail "after --resume-failed the tree kept, beside what it should:"$'\n'"$(entries | comm -z -3 "$kept" - | nul_lines)"
rerun=$(tail -n "+$(($(wc -l <"$base/one-host-down.batches") + 1))" "$base/resume-failed.batches")
[ "$(echo "$rerun" | awk '{ print $1 }' | sort -n | tr '\n' ' ')" = \
	"$(awk '$3 != 0 { print $1 }' "$base/one-host-down.batches" | sort -n | tr '\n' ' ')" ] ||
	fail "--resume-failed ran again:"$'\n'"$rerun"
check_record "after --resume-failed" "$base/old.sorted"
[ ! -e "$home/nowhere" ] || fail "a remote shell ran a command that a name held"

echo "$((SECONDS - started)) s in all"
exit $status
