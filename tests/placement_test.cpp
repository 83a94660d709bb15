// The trust rule on plain records of directories: who can write one, each
// kind of step, a user's search as the kernel judges it, and the second
// chance for an entry that everyone who could have steered its way could
// have removed herself.  Runs as any user: nothing here touches a file.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "placement.h"

namespace {

// Ids for hand-made records. SetUp gives RUN_USER to start_placement, and from then on it counts
// like root: a directory that either owns at 0755 has trusted_only writers. The other three users
// are the ones whose write access makes a step doubtful.
constexpr uid_t RUN_USER = 1000; // trusted, with root
constexpr uid_t ALICE = 2001;
constexpr uid_t BOB = 2002;
constexpr uid_t CAROL = 2003;
constexpr gid_t TEAM = 3000;
constexpr gid_t DEVS = 3001;

// File system magic numbers as statfs() reports them in f_type. dir() puts EXT4 into each record
// it makes and on_fuse() swaps it, so a row on FUSE differs from its plain twin in this alone.
constexpr unsigned long EXT4 = 0xef53;
constexpr unsigned long FUSE = 0x65735546;

// The groups below point into these arrays and carry the length as a separate number, so a change
// to an array needs the same change to its group's count.
const uid_t team_uids[] = {BOB, CAROL};
const uid_t alice_uids[] = {ALICE};
const uid_t alice_and_bob_uids[] = {ALICE, BOB};
const uid_t run_user_and_alice_uids[] = {RUN_USER, ALICE};
const uid_t root_uids[] = {0};
const uid_t root_and_bob_uids[] = {0, BOB};

// The first flag says whether the databases could list the members, the second whether the group
// counts as a user's private one. The second matters by itself: devs_of_alice_alone lists just
// alice, as alice_private does, yet 0775 gives several writers for the former and one_user for the
// latter.
const group_members team = {true, false, team_uids, 2};
const group_members alice_private = {true, true, alice_uids, 1};
// Still flagged private although bob is in it, to show that the flag is not enough and the member
// list is looked at too.
const group_members alice_private_with_bob = {true, true, alice_and_bob_uids, 2};
// The added member is trusted already, so alice remains the one user who counts.
const group_members alice_private_with_run_user = {true, true, run_user_and_alice_uids, 2};
const group_members devs_of_alice_alone = {true, false, alice_uids, 1};
// An unlisted group has no members to point at. It must be taken as possibly holding any user, not
// as empty.
const group_members unknown_group = {false, false, nullptr, 0};
const group_members root_group = {true, true, root_uids, 1};
const group_members root_group_with_bob = {true, true, root_and_bob_uids, 2};

// Trusted ids are set up afresh for each test. dir() calls writers_of(), whose answer depends on
// them, so records must be built inside a test body and not at namespace scope, where
// start_placement has not yet run.
struct placement_rule : testing::Test {
	void SetUp() override
	{
		start_placement(RUN_USER);
	}
	void TearDown() override
	{
		end_placement();
	}
};

// Gives each new record its own inode number. Device and mount id are the same for all of them, so
// this number is what keeps two otherwise equal directories apart, as came_from and elsewhere in
// a_step_up. Copying a record keeps its number.
ino_t next_inode = 100;

// A directory of owner, in group g (gid), with the mode's permission bits,
// on ext4, its writers worked out as the walk works them out.
dir_status dir(uid_t owner, const group_members *g, gid_t gid, mode_t perm)
{
	dir_status d = {};
	d.known = true;
	d.dev = 1;
	d.ino = next_inode++;
	d.mnt_id = 7;
	d.uid = owner;
	d.gid = gid;
	d.mode = S_IFDIR | perm;
	d.fs_known = true;
	d.fs_type = EXT4;
	d.acl = acl_kind::none;
	d.groups_read = true;
	d.group = g;
	// Has to come last: it works from the owner, mode, group and ACL set above, and an earlier
	// call would describe a half-filled record.
	d.writers = writers_of(d);
	return d;
}

// Shorthand for rows where the group does not matter. root_group holds root alone, so even a group
// write bit, as in dir(0, 0775), lets in nobody untrusted.
dir_status dir(uid_t owner, mode_t perm)
{
	return dir(owner, &root_group, 0, perm);
}

// The same with an access ACL: its owning group's entry, and named entries
// (the mode's group bits are the mask).
dir_status with_acl(dir_status d, unsigned group_perm, std::vector<acl_named> named)
{
	// The mode stays as it was, because under an extended ACL its group bits are the mask. The
	// owning group's own rights go into acl_group instead: with_acl(dir(0, 0775), 5, ...) has mask
	// 7 but a group that may not write.
	d.acl = acl_kind::extended;
	d.acl_group = static_cast<unsigned char>(group_perm);
	d.nnamed = static_cast<unsigned char>(named.size());
	for (size_t i = 0; i < named.size(); i++)
		d.named[i] = named[i];
	// dir() worked the writers out before there was an ACL, so they are worked out again.
	// Otherwise the record would carry the answer for the bare mode.
	d.writers = writers_of(d);
	return d;
}

// The leading false marks a user's entry. The id field serves for uids and gids alike, so this
// flag decides how it is read, and there is no group to point at.
acl_named user_entry(uid_t uid, unsigned perm)
{
	return {false, static_cast<unsigned char>(perm), uid, nullptr};
}

// Carries the member list besides the gid, since whether a user matches the entry is settled from
// the list.
acl_named group_entry(const group_members *g, gid_t gid, unsigned perm)
{
	return {true, static_cast<unsigned char>(perm), gid, g};
}

// Works on a copy that keeps its inode number and writers: the file system type says nothing about
// who may write, but it does change how far a step can be believed.
dir_status on_fuse(dir_status d)
{
	d.fs_type = FUSE;
	return d;
}

// Marks the copy as the top of a mount. Its owner and mode then belong to the mounted tree and not
// to the entry it covers in the directory above.
dir_status mount_root(dir_status d)
{
	d.mount_root = true;
	return d;
}

// Checks the summary kind and the single user it names. The user is meaningful for one_user; the
// other rows expect 0 there, so the test also fixes that value.
TEST_F(placement_rule, who_can_write_a_directory)
{
	struct row {
		const char *what;
		dir_status d;
		writers kind;
		uid_t user;
	};
	// The two ACL rows turn on the mask. At 0775 the mask is 7, and its write bit gives several
	// writers although the group's entry is 5 and nobody is named. At 0755 the mask is 5, so bob's
	// entry of 7 comes down to 5, without write, and alice stays the only writer.
	const row rows[] = {
		{"root's, 0755", dir(0, 0755), writers::trusted_only, 0},
		{"root's, 0757: anyone", dir(0, 0757), writers::several, 0},
		{"the run's user's, 0755", dir(RUN_USER, 0755), writers::trusted_only, 0},
		{"alice's, 0755", dir(ALICE, 0755), writers::one_user, ALICE},
		{"alice's in her private group, 0775", dir(ALICE, &alice_private, ALICE, 0775),
		 writers::one_user, ALICE},
		{"the same group listing bob", dir(ALICE, &alice_private_with_bob, ALICE, 0775),
		 writers::several, 0},
		{"the same group listing the run's user",
		 dir(ALICE, &alice_private_with_run_user, ALICE, 0775), writers::one_user, ALICE},
		{"her group named after nobody, hers alone",
		 dir(ALICE, &devs_of_alice_alone, DEVS, 0775), writers::several, 0},
		{"a group that the databases cannot list", dir(ALICE, &unknown_group, DEVS, 0775),
		 writers::several, 0},
		{"her private group without its write bit",
		 dir(ALICE, &alice_private_with_bob, ALICE, 0755), writers::one_user, ALICE},
		{"root's group, 0775", dir(0, &root_group, 0, 0775), writers::trusted_only, 0},
		{"root's group with bob in it", dir(0, &root_group_with_bob, 0, 0775),
		 writers::several, 0},
		{"an ACL whose mask may write",
		 with_acl(dir(ALICE, &alice_private, ALICE, 0775), 5, {}), writers::several, 0},
		{"an ACL whose mask may not write",
		 with_acl(dir(ALICE, &alice_private, ALICE, 0755), 5, {user_entry(BOB, 7)}),
		 writers::one_user, ALICE},
	};
	for (const row &r : rows) {
		writer_set w = writers_of(r.d);
		EXPECT_EQ(w.kind, r.kind) << r.what;
		EXPECT_EQ(w.user, r.user) << r.what;
	}
}

// One call of judge_step and its answer. A null to means that the destination has not been seen
// yet; a null came_from means that the walk has no earlier directory to compare with, as when '..'
// climbs above the start.
struct step_row {
	const char *what;
	step_kind kind;
	dir_status from;
	const dir_status *to;
	const dir_status *came_from;
	verdict expected;
};

// Verdicts are compared as words, so that a failed row prints them and not bare enum numbers. The
// switch has no default, which lets the compiler warn when a verdict is added without a name.
std::string name_of(verdict v)
{
	switch (v) {
	case verdict::trusted:
		return "trusted";
	case verdict::untrusted:
		return "untrusted";
	case verdict::needs_destination:
		return "needs its destination";
	}
	return "?";
}

void expect_verdicts(const std::vector<step_row> &rows)
{
	for (const step_row &r : rows)
		EXPECT_EQ(name_of(judge_step({r.kind, &r.from, r.to, r.came_from})),
			  name_of(r.expected))
			<< r.what;
}

// If only trusted users can write the directory, the step is settled without its destination. If
// one other user can, it depends on the destination: trusted when it is hers alone, since she
// gains nothing by steering into her own directory, and untrusted when it is bob's.
TEST_F(placement_rule, a_step_into_a_directory)
{
	const dir_status alices = dir(ALICE, 0755);
	// In a sticky directory others cannot rename or remove her entry, so root's 01777 can lead to
	// this one. Without the sticky bit anybody could swap it, and in bob's sticky directory bob
	// could, as its owner.
	const dir_status alices_private = dir(ALICE, 0700);
	const dir_status bobs = dir(BOB, 0755);
	// Owned by alice but writable by bob through the group, so the sticky bit above it does not
	// make it hers alone.
	const dir_status alices_shared_with_bob = dir(ALICE, &alice_private_with_bob, ALICE, 0770);
	// The sticky bit guards the entry by its own owner, and a mount root hides who that is. Hence
	// alice's ownership seen here proves nothing about the entry.
	const dir_status alices_mount = mount_root(dir(ALICE, 0700));
	const auto into = step_kind::into_directory;
	expect_verdicts({
		{"from root's", into, dir(0, 0755), nullptr, nullptr, verdict::trusted},
		{"from alice's, not yet seen", into, dir(ALICE, 0755), nullptr, nullptr,
		 verdict::needs_destination},
		{"from alice's into hers", into, dir(ALICE, 0755), &alices, nullptr,
		 verdict::trusted},
		{"from alice's into bob's", into, dir(ALICE, 0755), &bobs, nullptr,
		 verdict::untrusted},
		{"from root's sticky one into hers, hers alone", into, dir(0, 01777),
		 &alices_private, nullptr, verdict::trusted},
		{"from root's one, not sticky", into, dir(0, 0777), &alices_private, nullptr,
		 verdict::untrusted},
		{"from bob's sticky one", into, dir(BOB, 01777), &alices_private, nullptr,
		 verdict::untrusted},
		{"from her own sticky one", into, dir(ALICE, 01777), &alices_private, nullptr,
		 verdict::trusted},
		{"from root's sticky one into hers that bob may write", into, dir(0, 01777),
		 &alices_shared_with_bob, nullptr, verdict::untrusted},
		{"from root's sticky one into a mount root of hers", into, dir(0, 01777),
		 &alices_mount, nullptr, verdict::untrusted},
	});
}

// A link has an author whom its landing place does not reveal, so root's sticky directory, where
// anyone can plant one, is untrusted even before landing. On FUSE the server process answers what
// a link holds, so root's own 0755 directory does not help there either.
TEST_F(placement_rule, a_step_through_a_link)
{
	const dir_status alices = dir(ALICE, 0755);
	const dir_status bobs = dir(BOB, 0755);
	const auto through = step_kind::through_link;
	expect_verdicts({
		{"in root's", through, dir(0, 0755), nullptr, nullptr, verdict::trusted},
		{"in root's sticky one", through, dir(0, 01777), nullptr, nullptr,
		 verdict::untrusted},
		{"in her group's, which bob may write", through,
		 dir(ALICE, &alice_private_with_bob, ALICE, 0775), nullptr, nullptr,
		 verdict::untrusted},
		{"in alice's, not yet landed", through, dir(ALICE, 0755), nullptr, nullptr,
		 verdict::needs_destination},
		{"in alice's, landing in hers", through, dir(ALICE, 0755), &alices, nullptr,
		 verdict::trusted},
		{"in alice's, landing in bob's", through, dir(ALICE, 0755), &bobs, nullptr,
		 verdict::untrusted},
		{"in alice's on FUSE", through, on_fuse(dir(ALICE, 0755)), &alices, nullptr,
		 verdict::untrusted},
		{"in root's on FUSE", through, on_fuse(dir(0, 0755)), nullptr, nullptr,
		 verdict::untrusted},
	});
}

// A removed directory's inode number may go at once to a new directory:
// only the birth time, where the file system keeps one, tells them apart.
TEST_F(placement_rule, a_directory_is_the_same_only_if_made_at_the_same_instant)
{
	dir_status d = dir(ALICE, 0755);
	d.has_btime = true;
	d.btime_sec = 1000;
	d.btime_nsec = 5;
	struct statx sx = {};
	// stx_mask tells which fields are filled in. IDENTITY_MASK includes the birth time, as the
	// later clearing of STATX_BTIME relies on.
	sx.stx_mask = IDENTITY_MASK;
	// statx gives the device as two numbers while the record keeps one dev_t, so it has to be
	// split for the comparison.
	sx.stx_dev_major = major(d.dev);
	sx.stx_dev_minor = minor(d.dev);
	sx.stx_ino = d.ino;
	sx.stx_mnt_id = d.mnt_id;
	sx.stx_btime = {1000, 5, 0};
	EXPECT_TRUE(is_same_directory(sx, d));
	// One nanosecond off, 6 against 5, with all else equal: the seconds alone must not be enough
	// for a match.
	sx.stx_btime.tv_nsec = 6;
	EXPECT_FALSE(is_same_directory(sx, d)) << "a new directory with the same inode number";
	// The time still reads 6 and would not match, so the expected true shows that the field is
	// ignored once its mask bit is clear.
	sx.stx_mask &= ~STATX_BTIME;
	EXPECT_TRUE(is_same_directory(sx, d)) << "a file system that keeps no birth time";
	// Without a birth time the inode number still has to agree.
	sx.stx_ino++;
	EXPECT_FALSE(is_same_directory(sx, d));
}

// Going up to the directory that the walk came from is trusted whoever can write the one being
// left, because the arrival can be checked against the record. Above the start there is no such
// record, and the answer rests on who could have placed the directory where it is.
TEST_F(placement_rule, a_step_up)
{
	const dir_status came_from = dir(0, 01777);
	// The same owner and mode as came_from, with another inode number, so the comparison must go
	// by identity and not by likeness.
	const dir_status elsewhere = dir(0, 01777);
	const dir_status roots = dir(0, 0755);
	// Root's directory in here can be moved by root alone, so climbing out of it is trusted. Alice
	// could have put her own here, and a mount root's owner is not the owner of the entry it
	// covers, so both of those are refused.
	const dir_status sticky = dir(0, 01777);
	const dir_status alices = dir(ALICE, 0755);
	const auto up = step_kind::up;
	expect_verdicts({
		{"back where the walk came from", up, dir(ALICE, 0755), &came_from, &came_from,
		 verdict::trusted},
		{"to where it did not", up, dir(ALICE, 0755), &elsewhere, &came_from,
		 verdict::untrusted},
		{"back, out of FUSE", up, on_fuse(dir(ALICE, 0755)), &came_from, &came_from,
		 verdict::untrusted},
		{"above the start into root's", up, dir(ALICE, 0777), &roots, nullptr,
		 verdict::trusted},
		{"above the start out of root's into a sticky one", up, dir(0, 0755), &sticky,
		 nullptr, verdict::trusted},
		{"the same out of a mount root", up, mount_root(dir(0, 0755)), &sticky, nullptr,
		 verdict::untrusted},
		{"the same out of alice's", up, dir(ALICE, 0755), &sticky, nullptr,
		 verdict::untrusted},
		// She could have moved her directory there, and so chosen where
		// every later '..' leads.
		{"above the start into alice's", up, dir(ALICE, 0755), &alices, nullptr,
		 verdict::untrusted},
		{"not yet reached", up, dir(0, 0755), nullptr, nullptr, verdict::needs_destination},
	});
}

// Follows the kernel's order: owner bits first, then ACL entries under the mask, then the group's
// bits, then the others'. The first class that fits decides, even when a later one would allow
// more, so 0651 bars its owner although group and others have x.
TEST_F(placement_rule, a_search_as_the_kernel_judges_it)
{
	struct row {
		const char *what;
		dir_status d;
		uid_t user;
		bool searchable;
	};
	// Worked cases: bob's entry 1 under mask 6 gives 0, so he is barred. With 0705 the mask is 0,
	// the ACL is passed over and the others' 5 lets him in. For a group that cannot be listed both
	// classes must allow the search, so 0755 passes while 0705 and 0750 do not.
	const row rows[] = {
		{"her own, by her owner bits whatever the ACL",
		 with_acl(dir(ALICE, 0750), 5, {user_entry(BOB, 1)}), ALICE, true},
		{"her own without the owner's x", dir(ALICE, 0651), ALICE, false},
		{"an ACL entry that bars bob", with_acl(dir(0, 0777), 7, {user_entry(BOB, 0)}), BOB,
		 false},
		{"an ACL entry that lets bob in", with_acl(dir(0, 0770), 7, {user_entry(BOB, 1)}),
		 BOB, true},
		{"an ACL entry that the mask bars", with_acl(dir(0, 0760), 6, {user_entry(BOB, 1)}),
		 BOB, false},
		{"an ACL whose mask leaves its class nothing, which the kernel passes over",
		 with_acl(dir(0, 0705), 7, {user_entry(BOB, 0)}), BOB, true},
		{"a member, by the group's bits", dir(0, &team, TEAM, 0705), BOB, false},
		{"no member, by the others' bits", dir(0, &team, TEAM, 0705), ALICE, true},
		{"a member let in by the group alone", dir(0, &team, TEAM, 0710), BOB, true},
		{"no member, barred by the others' bits", dir(0, &team, TEAM, 0710), ALICE, false},
		{"a group that may hold her, both classes letting her in",
		 dir(0, &unknown_group, DEVS, 0755), ALICE, true},
		{"a group that may hold her, its bits barring her",
		 dir(0, &unknown_group, DEVS, 0705), ALICE, false},
		{"a group that may hold her, the others' bits barring her",
		 dir(0, &unknown_group, DEVS, 0750), ALICE, false},
		{"a named group of hers lets her in",
		 with_acl(dir(0, &root_group, 0, 0750), 0, {group_entry(&team, TEAM, 5)}), BOB,
		 true},
		{"a named group that she is not in",
		 with_acl(dir(0, &root_group, 0, 0750), 0, {group_entry(&team, TEAM, 5)}), ALICE,
		 false},
	};
	for (const row &r : rows)
		EXPECT_EQ(searchable_by(r.d, r.user), r.searchable) << r.what;
}

// Here the writers are listed as parties rather than summed up: a party with a null group is a
// user, any other is a whole group. Trusted writers are left out, so a list can be empty while
// anyone is false.
TEST_F(placement_rule, who_steers_an_untrusted_step)
{
	steerers r = {};
	add_writers(r, dir(ALICE, 0755));
	// ASSERT rather than EXPECT, so that a wrong count ends the test before parties[0] is read.
	ASSERT_EQ(r.count, 1);
	EXPECT_FALSE(r.anyone);
	EXPECT_EQ(r.parties[0].group, nullptr);
	EXPECT_EQ(r.parties[0].user, ALICE);

	steerers root_alone = {};
	add_writers(root_alone, dir(0, &root_group, 0, 0775));
	EXPECT_EQ(root_alone.count, 0);
	EXPECT_FALSE(root_alone.anyone);

	steerers team_tree = {};
	// Root owns the tree and is left out, which leaves the group as the one party. It is kept as
	// the same pointer, not as a list of its members.
	add_writers(team_tree, dir(0, &team, TEAM, 02775));
	ASSERT_EQ(team_tree.count, 1);
	EXPECT_EQ(team_tree.parties[0].group, &team);

	steerers acl_writer = {};
	// Mask 7 and group entry 5: the owning group cannot write, while bob's 7 survives the mask.
	add_writers(acl_writer, with_acl(dir(0, 0775), 5, {user_entry(BOB, 7)}));
	ASSERT_EQ(acl_writer.count, 1);
	EXPECT_EQ(acl_writer.parties[0].user, BOB);

	// Each of these leaves the set of writers open: the others' write bit, an owning group or a
	// named group without a member list, and an ACL that cannot be read.
	for (const dir_status &d :
	     {dir(0, 0777), dir(ALICE, &unknown_group, DEVS, 0775),
	      with_acl(dir(0, 0775), 7, {group_entry(&unknown_group, DEVS, 7)}), [] {
		      dir_status u = dir(0, 0775);
		      // Set after dir() has already stored trusted_only writers, so add_writers has to
		      // look at the ACL kind itself and not rely on that stored answer.
		      u.acl = acl_kind::unreadable;
		      return u;
	      }()}) {
		steerers anyone = {};
		add_writers(anyone, d);
		EXPECT_TRUE(anyone.anyone) << std::oct << d.mode;
	}
}

// Who a refusal names as having been able to put a step there, from the
// rule's own record of it.
std::string named(const steerers &r)
{
	// Once anyone could have done it, single names would mislead, so they are dropped. An empty
	// result means that nobody untrusted could have.
	if (r.names.anyone)
		return "anyone";
	std::string out;
	for (int i = 0; i < r.names.count; i++)
		out += (i > 0 ? ", " : "") +
		       std::string(r.names.named[i].group ? "group " : "user ") +
		       std::to_string(r.names.named[i].id);
	return out;
}

// The names may say more than the parties do. A group that cannot be listed counts as anyone when
// steerers are judged, yet the refusal can still name it as "group 3001". The strings are compared
// whole, so the order, owner before group, is part of what is checked.
TEST_F(placement_rule, who_a_refusal_names_for_an_untrusted_step)
{
	// Anyone can write here, but the sticky bit keeps others from replacing an entry. A step into
	// a directory can therefore be laid to that directory's owner and writers, except for a mount
	// root, whose entry has no visible owner.
	const dir_status scratch = dir(0, 01777);
	struct {
		const char *what;
		dir_status holder;
		std::optional<dir_status> to; // a step into it, else through a link in holder
		const char *names;
	} cases[] = {
		{"her own directory", dir(ALICE, 0755), {}, "user 2001"},
		{"root's group", dir(0, &root_group, 0, 0775), {}, ""},
		{"a team's tree", dir(0, &team, TEAM, 02775), {}, "group 3000"},
		{"her tree that her team may write",
		 dir(ALICE, &team, TEAM, 0775),
		 {},
		 "user 2001, group 3000"},
		{"a group of her alone",
		 dir(0, &devs_of_alice_alone, DEVS, 0775),
		 {},
		 "group 3001"},
		{"a group that the databases cannot list",
		 dir(0, &unknown_group, DEVS, 0775),
		 {},
		 "group 3001"},
		{"a user named by the ACL",
		 with_acl(dir(0, 0775), 5, {user_entry(BOB, 7)}),
		 {},
		 "user 2002"},
		{"a group named by the ACL",
		 with_acl(dir(0, 0775), 5, {group_entry(&team, TEAM, 7)}),
		 {},
		 "group 3000"},
		{"an ACL that cannot be read",
		 [] {
			 dir_status u = dir(0, 0775);
			 u.acl = acl_kind::unreadable;
			 return u;
		 }(),
		 {},
		 "anyone"},
		{"the other write bit", dir(0, 0777), {}, "anyone"},
		{"a project directory in a scratch area", scratch, dir(BOB, 0755), "user 2002"},
		{"a team's project directory in a scratch area", scratch,
		 dir(BOB, &team, TEAM, 02775), "user 2002, group 3000"},
		{"a directory anyone may write in a scratch area", scratch, dir(BOB, 0777),
		 "anyone"},
		{"a mount in a scratch area", scratch, mount_root(dir(BOB, 0755)), "anyone"},
	};
	for (const auto &c : cases) {
		steerers r = {};
		// With a destination the blame depends on both directories; without one, as for a link, it
		// falls on whoever can write the holder.
		if (c.to)
			add_placers(r, c.holder, *c.to);
		else
			add_writers(r, c.holder);
		EXPECT_EQ(named(r), c.names) << c.what;
	}
}

// Starts from a zeroed record and returns the full list of parties, unlike writers_of(), which
// gives only a kind and at most one user.
steerers writers_of_holder(const dir_status &holder)
{
	steerers r = {};
	add_writers(r, holder);
	return r;
}

// A way's step as a row gives it: the walk marks searched those that it
// took from the first untrusted step on.
struct taken {
	const dir_status *in;
	const dir_status *reached;
	bool up;
};

// Here first is the index of the first untrusted step: for a way of two steps and first 1, only
// the second is marked searched. f is the directory that holds the entry to be removed. The steps
// live in a local vector, so the pointer given to the rule is good for this call only.
removal could_remove(const steerers &r, const std::vector<taken> &way, int first,
		     const dir_status &f)
{
	std::vector<walked_step> steps;
	for (size_t i = 0; i < way.size(); i++)
		steps.push_back(
			{way[i].in, way[i].reached, way[i].up, static_cast<int>(i) >= first});
	return steerers_could_remove(r, steps.data(), static_cast<int>(steps.size()), f);
}

std::string name_of(removal a)
{
	switch (a) {
	case removal::refused:
		return "refused";
	case removal::allowed:
		return "allowed";
	case removal::if_owned:
		return "if each owns the entry or its directory";
	}
	return "?";
}

// The steerers are the team, bob and carol, and the entry may go only if each of them could have
// removed it unaided. One member who could not write the last directory, or not search one on the
// way, is enough for a refusal.
TEST_F(placement_rule, removed_all_the_same_where_every_steerer_could_have)
{
	const dir_status team_top = dir(0, &team, TEAM, 02775);
	const dir_status carols = dir(CAROL, &team, TEAM, 02775);
	const dir_status carols_own = dir(CAROL, 0755);
	// Write access does not suffice under the sticky bit: one must also own the entry or the
	// directory. The answer is therefore conditional and left to steerers_own.
	const dir_status carols_sticky = dir(CAROL, &team, TEAM, 03775);
	const dir_status carols_private = dir(CAROL, 0700);
	// Others get 5, but members are judged by the group's bits, which are 0, so bob and carol fare
	// worse than strangers.
	const dir_status barred_to_team = dir(ALICE, &team, TEAM, 0705);
	// Used on both sides of the first untrusted step. Before it the steerers need no search right,
	// since they act from further down; after it they must be able to pass, and 0700 stops them.
	const dir_status roots_private = dir(0, 0700);
	const steerers members = writers_of_holder(team_top);
	struct row {
		const char *what;
		std::vector<taken> steps;
		int first;
		const dir_status *f;
		removal expected;
	};
	const row rows[] = {
		{"carol's directory in the team's tree",
		 {{&team_top, &carols, false}},
		 0,
		 &carols,
		 removal::allowed},
		{"one that only carol may write",
		 {{&team_top, &carols_own, false}},
		 0,
		 &carols_own,
		 removal::refused},
		{"a sticky one",
		 {{&team_top, &carols_sticky, false}},
		 0,
		 &carols_sticky,
		 removal::if_owned},
		{"her private one below",
		 {{&team_top, &carols, false}, {&carols, &carols_private, false}},
		 0,
		 &carols_private,
		 removal::refused},
		{"one that the group's bits bar to its members",
		 {{&team_top, &barred_to_team, false}},
		 0,
		 &barred_to_team,
		 removal::refused},
		{"a directory above the first untrusted step that they cannot search",
		 {{&roots_private, &team_top, false}, {&team_top, &carols, false}},
		 1,
		 &carols,
		 removal::allowed},
		{"the same below it",
		 {{&team_top, &roots_private, false}, {&roots_private, &carols, false}},
		 0,
		 &carols,
		 removal::refused},
	};
	for (const row &r : rows)
		EXPECT_EQ(name_of(could_remove(members, r.steps, r.first, *r.f)),
			  name_of(r.expected))
			<< r.what;
	// The arguments are the steerers, the entry's owner and its directory. Carol alone owns the
	// entry, so true. With the whole team bob owns neither, so false. In the last call bob does
	// not own carol's entry but owns the sticky directory, which is enough.
	EXPECT_TRUE(steerers_own(writers_of_holder(dir(CAROL, 0755)), CAROL, carols_sticky));
	EXPECT_FALSE(steerers_own(members, CAROL, carols_sticky));
	EXPECT_TRUE(steerers_own(writers_of_holder(dir(BOB, 0755)), CAROL, dir(BOB, 01777)));
}

// When anyone could have steered, everyone must have been able to remove the entry. A single user
// or group that is barred, even by an ACL entry or by group bits narrower than the others', spoils
// it, and so does an ACL that cannot be read.
TEST_F(placement_rule, removed_all_the_same_where_anyone_could_have)
{
	const dir_status drop = dir(0, 0777);
	const steerers anyone = writers_of_holder(drop);
	ASSERT_TRUE(anyone.anyone);
	struct row {
		const char *what;
		dir_status f;
		removal expected;
	};
	const row rows[] = {
		{"a directory that anyone may write", dir(ALICE, 0777), removal::allowed},
		{"the same sticky", dir(ALICE, 01777), removal::if_owned},
		{"one that an ACL bars to one user",
		 with_acl(dir(ALICE, 0777), 7, {user_entry(BOB, 0)}), removal::refused},
		{"one whose group's bits bar its members", dir(ALICE, &team, TEAM, 0707),
		 removal::refused},
		{"one that only its owner may write", dir(ALICE, 0755), removal::refused},
		{"one whose ACL cannot be read",
		 [] {
			 dir_status d = dir(ALICE, 0777);
			 d.acl = acl_kind::unreadable;
			 return d;
		 }(),
		 removal::refused},
	};
	for (const row &r : rows) {
		EXPECT_EQ(name_of(could_remove(anyone, {{&drop, &r.f, false}}, 0, r.f)),
			  name_of(r.expected))
			<< r.what;
	}
	// Anyone cannot be shown to own something, so a sticky directory's conditional answer ends as
	// no here.
	EXPECT_FALSE(steerers_own(anyone, ALICE, dir(ALICE, 01777)));
}

// Each row takes its last step as the first untrusted one, so the steps before it are the trusted
// part of the way. They are still examined, for what lies on them can make the way one that the
// steerers could not have relied on.
TEST_F(placement_rule, never_removed_all_the_same_past_fuse_procfs_or_a_mount_they_may_move)
{
	const dir_status team_top = dir(0, &team, TEAM, 02775);
	const dir_status carols = dir(CAROL, &team, TEAM, 02775);
	const dir_status roots = dir(0, 0755);
	const dir_status fuse_top = on_fuse(dir(0, 0755));
	dir_status proc_dir = dir(0, 0555);
	// Only the type is changed; owner and mode are those of a plain directory of root's that
	// nobody else can write, so the refusal comes from the file system.
	proc_dir.fs_type = 0x9fa0;
	// Owned by carol and reached in the team's directory, where members may write. It is refused
	// both when entered and when left by '..'.
	const dir_status carols_mount = mount_root(dir(CAROL, &team, TEAM, 02775));
	// The contrast: this mount sits in root's 0755 directory, out of the members' reach, so the
	// way through it stays allowed.
	const dir_status team_mount = mount_root(dir(0, &team, TEAM, 02775));
	const steerers members = writers_of_holder(team_top);
	struct row {
		const char *what;
		std::vector<taken> steps;
		const dir_status *f;
		removal expected;
	};
	const row rows[] = {
		{"a trusted step on FUSE before",
		 {{&fuse_top, &team_top, false}, {&team_top, &carols, false}},
		 &carols,
		 removal::refused},
		{"a directory of procfs before",
		 {{&proc_dir, &team_top, false}, {&team_top, &carols, false}},
		 &carols,
		 removal::refused},
		{"a mount root in a directory that they may write",
		 {{&team_top, &carols_mount, false}},
		 &carols_mount,
		 removal::refused},
		{"a mount root in root's own",
		 {{&roots, &team_mount, false}, {&team_mount, &carols, false}},
		 &carols,
		 removal::allowed},
		{"out of a mount root into a directory that they may write",
		 {{&team_top, &carols, false},
		  {&carols_mount, &team_top, true},
		  {&team_top, &carols, false}},
		 &carols,
		 removal::refused},
	};
	for (const row &r : rows)
		EXPECT_EQ(name_of(could_remove(members, r.steps,
					       static_cast<int>(r.steps.size()) - 1, *r.f)),
			  name_of(r.expected))
			<< r.what;
}

} // namespace
