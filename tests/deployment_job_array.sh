#!/bin/bash
# deployment_job_array.sh SOURCE_DIR BIN_DIR: the purge by a Slurm job
# array of DEPLOYMENT.md.  Both of its scripts must pass bash -n and sh -n
# as written; then, with their paths moved below a directory of the
# test's, the list host's script runs on a fixture tree and cuts its list,
# and the tasks run one after another in place of the scheduler's, each
# with its SLURM_ARRAY_TASK_ID and its log as its #SBATCH --output names
# it.  The chunks must be the list, cut between whole paths, one for each
# task of the array, and the tasks' logs together must name every old
# entry removed once.  Slurm itself is not run.  Skips, with the reason,
# when a program that it needs is missing, or the way to the fixture is
# neither root's nor the user's.
set -euo pipefail
export LC_ALL=C

source_dir=$1
bin_dir=$2
doc=$source_dir/DEPLOYMENT.md
# shellcheck source=deployment_lib.sh
. "$(dirname "$0")/deployment_lib.sh"

for program in find mountpoint flock split xargs perl; do
	command -v $program >/dev/null || skip "$program is not installed"
done

status=0
base=$(mktemp -d)
trap 'rm -rf "$base"' EXIT
# The probe's pieces go below the test's own directory.
split -t '\0' -n l/2 /dev/null "$base/probe." 2>/dev/null ||
	skip "this split cannot cut at NULs (split -t '\\0')"
rm -f "$base"/probe.*
# The purges judge the way to the tree: each directory on it must be
# root's or the user's, as /tmp is not in a user namespace, where the
# machine's root is no one.
way=$base
while [ "$way" != / ]; do
	owner=$(stat -c %u "$way")
	[ "$owner" = 0 ] || [ "$owner" = "$(id -u)" ] ||
		skip "$way on the way to the fixture belongs to user $owner here, not to root or to user $(id -u)"
	way=$(dirname "$way")
done

submit=$(block array-submit)
task=$(block array-task)
if [ -z "$submit" ] || [ -z "$task" ]; then
	fail "DEPLOYMENT.md lacks a script of the job array"
	exit 1
fi
for shell in bash sh; do
	$shell -n <<<"$submit" || fail "$shell -n rejects the list host's script"
	$shell -n <<<"$task" || fail "$shell -n rejects the task's script"
done

root=$base/root
tree=$base/scratch
mkdir -p "$root/run/lock" "$root/shared/agesweep" "$root/usr/local/sbin" "$root/var/log" \
	"$base/scheduler"
# move: the script on standard input with its paths below $root.
move() {
	sed -e "s|/run/lock/|$root/run/lock/|g" -e "s|/shared/agesweep/|$root/shared/agesweep/|g" \
		-e "s|/usr/local/sbin/|$root/usr/local/sbin/|g" -e "s|/var/log/|$root/var/log/|g" \
		-e "s|find /scratch |find $tree |"
}
move <<<"$submit" >"$root/usr/local/sbin/scratch-purge-array"
move <<<"$task" >"$root/usr/local/sbin/scratch-purge-task"
if unmoved "$base" "$root"/usr/local/sbin/* >&2; then
	fail "a script names a path that the test does not move"
	exit 1
fi

# In place of sbatch --wait --array=FIRST-LAST SCRIPT: each task in turn,
# its output to the file that the script's #SBATCH --output names, with
# %N, %A and %a for the node, the array's job and the task; the highest
# status of a task.
cat >"$base/scheduler/sbatch" <<'EOF'
#!/bin/sh
set -eu
[ "$1" = --wait ] || exit 64
range=${2#--array=}
script=$3
output=$(sed -n 's/^#SBATCH --output=//p' "$script")
highest=0
for task in $(seq "${range%-*}" "${range#*-}"); do
	log=$(echo "$output" | sed "s/%N/node/g; s/%A/4242/g; s/%a/$task/g")
	echo "$task" >>"$SCHEDULER_RAN"
	task_status=0
	SLURM_ARRAY_JOB_ID=4242 SLURM_ARRAY_TASK_ID=$task sh "$script" >"$log" 2>&1 ||
		task_status=$?
	[ "$task_status" -le "$highest" ] || highest=$task_status
done
exit "$highest"
EOF
chmod +x "$base/scheduler/sbatch"
export SCHEDULER_RAN=$base/ran

# Old files in four directories, old entries with names that a line or a
# shell would cut, new files; and a chunk left from a longer array.
# shellcheck disable=SC2016 # names, not expansions
odd_names=('with space' $'new\nline' $'two\n\nlines' "it's" '-dash' '$(touch nowhere)' $'\xff')
mkdir -p "$tree/new"
for d in 0 1 2 3; do
	mkdir "$tree/d$d"
	(cd "$tree/d$d" && seq -f 'f%03g' 0 249 | xargs touch -d '40 days ago')
done
(cd "$tree/new" && seq -f 'n%03g' 0 99 | xargs touch)
for name in "${odd_names[@]}"; do
	touch -d '40 days ago' "$tree/$name"
done
list=$root/shared/agesweep/scratch.list
printf '%s\0' "$tree/new/n000" >"$list.064"

find "$tree" -mindepth 1 ! -path "$tree/new/*" ! -path "$tree/new" ! -name 'd[0-3]' -print0 |
	sort -z >"$base/old"
find "$tree" -mindepth 1 -print0 | sort -z | comm -z -23 - "$base/old" >"$base/kept"

run_status=0
PATH=$base/scheduler:$bin_dir:$PATH sh "$root/usr/local/sbin/scratch-purge-array" \
	>"$base/out" 2>&1 || run_status=$?
cat "$base/out"
[ "$run_status" = 0 ] || fail "the list host's script exited $run_status"

tasks=$(sed -n 's/.*--array=\([0-9]*-[0-9]*\).*/\1/p' <<<"$submit")
[ "$(paste -sd' ' "$SCHEDULER_RAN")" = "$(seq -s' ' "${tasks%-*}" "${tasks#*-}")" ] ||
	fail "the array's tasks were not $tasks"
mapfile -t chunks < <(find "$root/shared/agesweep" -name 'scratch.list.*' | sort)
[ "${#chunks[@]}" = "$(seq "${tasks%-*}" "${tasks#*-}" | wc -l)" ] ||
	fail "${#chunks[@]} chunks, not one for each task of $tasks:"$'\n'"${chunks[*]}"
cat "${chunks[@]}" | cmp -s - "$list" || fail "the chunks together are not the list"
for chunk in "${chunks[@]}"; do
	[ ! -s "$chunk" ] || [ "$(tail -c 1 "$chunk" | od -An -tx1 | tr -d ' ')" = 00 ] ||
		fail "$chunk ends inside a path"
done
find "$tree" -mindepth 1 -print0 | sort -z | cmp -s - "$base/kept" ||
	fail "the tree kept:"$'\n'"$(find "$tree" -mindepth 1 | sort)"

mapfile -t logs < <(find "$root/var/log" -name 'scratch-purge.node.4242.*.log' | sort)
[ "${#logs[@]}" = "${#chunks[@]}" ] || fail "${#logs[@]} logs for ${#chunks[@]} tasks"
mkdir "$base/record"
read_record "$base/record" "${logs[@]}" || fail "the tasks' logs cannot be read"
sort -z "$base/record/removed" | cmp -s - "$base/old" ||
	fail "the logs do not name every old entry removed once:"$'\n'"$(sort -z "$base/record/removed" | tr '\0' '\n')"
if [ -s "$base/record/kept" ] || [ -s "$base/record/diagnostics" ]; then
	fail "the logs name entries not removed"
fi
[ "$(cat "$base/record/count")" = "$(tr -cd '\0' <"$base/old" | wc -c)" ] ||
	fail "the count lines add up to $(cat "$base/record/count")"
echo "$(tr -cd '\0' <"$list" | wc -c) paths in ${#chunks[@]} chunks, the largest of" \
	"$(wc -c "${chunks[@]}" | sort -n | tail -n 2 | head -n 1 | awk '{ print $1 }') bytes;" \
	"$(cat "$base/record/count") removed by ${#logs[@]} tasks"
exit $status
