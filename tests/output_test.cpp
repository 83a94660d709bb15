// What the tools write, wherever their output goes: never a byte dropped,
// spliced or invented, every write whole lines, and no entry removed
// without its name line handed to a reader, unless the output cannot be
// written at all.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "harness.h"
#include "output.h"

namespace {

using paths = std::vector<std::string>;

// More than a pipe, a socket's buffers or a terminal hold, so that a
// reader that pauses fills them.
constexpr int ENTRIES = 3000;

std::string entry_name(int i)
{
	char name[64];
	snprintf(name, sizeof name, "old-%04d-with-a-name-long-enough", i);
	return name;
}

std::string full_output(const program &tool, const paths &named)
{
	std::string out;
	for (const std::string &a : named)
		out += a + "\r\n" + tool.removal_line;
	return out + std::to_string(named.size()) + "\n";
}

// One way for a run to end: its status, and the reason that its one
// diagnostic gives; none: no diagnostic.
struct ending {
	std::string status;
	const char *reason;
};

const ending success = {exited(0), nullptr};
const ending killed_by_sigpipe = {killed(SIGPIPE), nullptr};

ending failure(const char *reason)
{
	return {exited(1), reason};
}

std::string diagnostic_of(const program &tool, const char *reason)
{
	return reason ? std::string(tool.name) + ": write error: " + reason + "\n" : "";
}

std::string described(const std::string &status, const std::string &err)
{
	return status + ", standard error \"" + err + "\"";
}

// What reaches the reader: every byte, as much as it read before it
// went, or exactly so many bytes.
constexpr long EVERY_BYTE = -1;
constexpr long WHAT_IT_READ = -2;

struct destination {
	const char *name;
	run_options options;
	// After the failed write a purge removes nothing more: the reader
	// has gone.  Otherwise a purge removes every entry.
	bool stops_purge;
	std::vector<ending> endings; // the run ends in one of these
	long received;
};

void PrintTo(const destination &d, std::ostream *os)
{
	*os << d.name;
}

// clang-format off
const destination destinations[] = {
	// Waiting for a reader loses nothing.
	{.name = "slow_nonblocking_pipe", .options = {.out = output_to::nonblocking_pipe},
	 .stops_purge = false, .endings = {success}, .received = EVERY_BYTE},
	{.name = "slow_nonblocking_socket", .options = {.out = output_to::nonblocking_socket},
	 .stops_purge = false, .endings = {success}, .received = EVERY_BYTE},
	// The reader goes while the run waits for it.
	{.name = "nonblocking_pipe_closed_early",
	 .options = {.out = output_to::nonblocking_pipe, .ignore_sigpipe = true, .reader_takes = 0},
	 .stops_purge = true, .endings = {failure("Broken pipe")}, .received = WHAT_IT_READ},
	{.name = "nonblocking_pipe_closed_early_sigpipe",
	 .options = {.out = output_to::nonblocking_pipe, .reader_takes = 0},
	 .stops_purge = true, .endings = {killed_by_sigpipe}, .received = WHAT_IT_READ},
	// A reader that takes some and goes, as >/dev/tcp/HOST/PORT reaches
	// one: its close resets the connection, which raises no SIGPIPE.
	{.name = "tcp_reader_that_takes_1000_bytes",
	 .options = {.out = output_to::tcp_socket, .reader_takes = 1000},
	 .stops_purge = true, .endings = {failure("Connection reset by peer"), killed_by_sigpipe},
	 .received = WHAT_IT_READ},
	{.name = "tcp_reader_that_takes_1000_bytes_sigpipe_ignored",
	 .options = {.out = output_to::tcp_socket, .ignore_sigpipe = true, .reader_takes = 1000},
	 .stops_purge = true,
	 .endings = {failure("Connection reset by peer"), failure("Broken pipe")},
	 .received = WHAT_IT_READ},
	{.name = "seqpacket_reader_that_goes",
	 .options = {.out = output_to::seqpacket_socket, .reader_takes = 1000},
	 .stops_purge = true, .endings = {failure("Connection reset by peer"), killed_by_sigpipe},
	 .received = WHAT_IT_READ},
	{.name = "datagram_reader_that_goes",
	 .options = {.out = output_to::datagram_socket, .reader_takes = 1000},
	 .stops_purge = true, .endings = {failure("Connection refused")}, .received = WHAT_IT_READ},
	{.name = "terminal_that_hangs_up_with_sighup_ignored",
	 .options = {.out = output_to::terminal, .ignore_sighup = true, .reader_takes = 1000},
	 .stops_purge = true, .endings = {failure("Input/output error")}, .received = WHAT_IT_READ},
	// The file system stops taking output after 1000 bytes: every byte
	// it took is in order, nothing follows a failed write, and the purge
	// goes on, since it may be what frees the disk.
	{.name = "file_that_fills_up", .options = {.file_size_limit = 1000},
	 .stops_purge = false, .endings = {failure("File too large")}, .received = 1000},
};
// clang-format on

struct output_test : testing::TestWithParam<std::tuple<program, destination>> {
	temp_dir dir;
	std::vector<entry> fixture;
	paths args;

	void SetUp() override
	{
		for (int i = 0; i < ENTRIES; i++) {
			fixture.push_back({entry_name(i), entry_type::file, days(400)});
			args.push_back(entry_name(i));
		}
		ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
	}
};

size_t name_lines_in(const std::string &out)
{
	size_t lines = 0;
	for (size_t at = 0; (at = out.find("\r\n", at)) != std::string::npos; at += 2)
		lines++;
	return lines;
}

TEST_P(output_test, run)
{
	const auto &[tool, to] = GetParam();
	run_options options = to.options;
	options.cwd = dir.path;
	run_result r = run_program(tool.path, tool.name, args, options);
	ASSERT_EQ(r.err.rfind("harness:", 0), std::string::npos) << "broken harness: " << r.err;
	paths left = list_tree(dir.path);
	std::string full = full_output(tool, args);

	if (to.received == EVERY_BYTE) {
		EXPECT_EQ(r.out, full);
	} else {
		EXPECT_EQ(r.out, full.substr(0, r.out.size())) << "not a beginning of the output";
		if (to.received != WHAT_IT_READ) {
			EXPECT_EQ(r.out.size(), static_cast<size_t>(to.received));
		}
	}

	std::vector<std::string> endings;
	for (const ending &e : to.endings)
		endings.push_back(described(e.status, diagnostic_of(tool, e.reason)));
	std::string got = described(r.status, r.err);
	EXPECT_NE(std::find(endings.begin(), endings.end(), got), endings.end())
		<< "the run ended with " << got;

	if (!tool.purges) {
		EXPECT_EQ(left, args);
	} else if (!to.stops_purge) {
		EXPECT_EQ(left, paths{});
	} else {
		// What the reader took was removed; what follows the failed
		// write was not.
		ASSERT_GT(left.size(), 0U)
			<< "the purge went on after the reader had gone, which had "
			<< name_lines_in(r.out) << " name lines; the run ended with " << got;
		size_t removed = args.size() - left.size();
		EXPECT_GE(removed, name_lines_in(r.out));
		EXPECT_GT(removed, 0U) << "nothing removed before the reader went";
		paths kept(args.end() - static_cast<long>(left.size()), args.end());
		EXPECT_EQ(left, kept) << "the entries kept are not the last ones named";
	}
}

std::string case_name(const testing::TestParamInfo<output_test::ParamType> &info)
{
	return std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(destination, output_test,
			 testing::Combine(testing::ValuesIn(all_tools),
					  testing::ValuesIn(destinations)),
			 case_name);

bool make_file_at(int dir_fd, const char *name)
{
	int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	return fd != -1 && close(fd) == 0;
}

bool make_dir_with_a_file_at(int dir_fd, const char *name)
{
	if (mkdirat(dir_fd, name, 0755) == -1)
		return false;
	int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	bool made = fd != -1 && make_file_at(fd, "fresh");
	if (fd != -1)
		close(fd);
	return made;
}

// Makes the components of a path below root one by one, relative to
// handles, since the whole may be longer than the system takes a path:
// the directories on the way, then the last, old, as a file or as a
// directory that holds a fresh file.  Returns what went wrong, or "".
std::string build_deep(const std::string &root, const paths &components, bool last_holds_a_file)
{
	int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (size_t i = 0; fd != -1 && i + 1 < components.size(); i++) {
		const char *name = components[i].c_str();
		int sub = mkdirat(fd, name, 0755) == 0
				  ? openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
				  : -1;
		close(fd);
		fd = sub;
	}
	if (fd == -1)
		return errno_text("make the way");
	const char *last = components.back().c_str();
	bool made = last_holds_a_file ? make_dir_with_a_file_at(fd, last) : make_file_at(fd, last);
	time_t old = time(nullptr) - days(400);
	struct timespec times[2] = {{old, 0}, {old, 0}};
	made = made && utimensat(fd, last, times, 0) == 0;
	std::string err = made ? "" : errno_text("make the last component");
	close(fd);
	return err;
}

// Whether the last component of the path below root is there.
bool exists_deep(const std::string &root, const paths &components)
{
	int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (size_t i = 0; fd != -1 && i + 1 < components.size(); i++) {
		int sub = openat(fd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		close(fd);
		fd = sub;
	}
	struct stat st;
	bool there = fd != -1 && fstatat(fd, components.back().c_str(), &st, 0) == 0;
	if (fd != -1)
		close(fd);
	return there;
}

std::string joined(const paths &components)
{
	std::string path;
	for (const std::string &c : components)
		path += (path.empty() ? "" : "/") + c;
	return path;
}

std::string times(int n, const std::string &s)
{
	std::string all;
	while (n-- > 0)
		all += s;
	return all;
}

// Sixteen names of NAME_MAX bytes, each of one byte: PATH_MAX - 1 bytes
// in all, the longest path that stat accepts.
paths longest_path(const std::string &bytes)
{
	paths components;
	for (size_t i = 0; i < 16; i++)
		components.emplace_back(NAME_MAX, bytes[i % bytes.size()]);
	return components;
}

// Each write on a message socket arrives as a message of its own.  A name
// line of the longest path goes out whole, in one write; a write of more
// lines is never longer than a pipe takes in one piece, not even when
// their text alone would fit.
TEST(lines_whole, on_a_message_socket_at_the_path_limit)
{
	paths deep = longest_path("abcdefghijklmnop");
	std::string path = joined(deep);
	ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
	// The same entry, one byte too long to name: passed over as stat
	// passes it over, the first time with the next path in the same
	// directory, which a scan then keeps.
	std::string too_long = path;
	too_long.insert(NAME_MAX, "/");
	// After "old-a\r\n", its text fills PIPE_BUF exactly; its line ending
	// would not fit.
	std::string filler = times(2042, "./") + "old-b";
	ASSERT_EQ(filler.size() + 7, static_cast<size_t>(PIPE_BUF));

	for (const program &tool : {monthscan, monthpurge}) {
		SCOPED_TRACE(tool.name);
		temp_dir dir;
		ASSERT_EQ(build_fixture(dir.path,
					{{"old-a", entry_type::file, days(40)},
					 {"old-b", entry_type::file, days(40)},
					 {"old-c", entry_type::file, days(40)}},
					time(nullptr)),
			  "")
			<< "broken fixture";
		ASSERT_EQ(build_deep(dir.path, deep, false), "") << "broken fixture";
		run_result r = run_program(tool.path, tool.name,
					   {too_long, too_long, "old-a", filler, path, "old-c"},
					   {.cwd = dir.path, .out = output_to::seqpacket_socket});
		EXPECT_EQ(r.out, full_output(tool, {"old-a", filler, path, "old-c"}));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, exited(0));
		EXPECT_EQ(exists_deep(dir.path, deep), !tool.purges);
		ASSERT_FALSE(r.out_messages.empty());
		for (const std::string &m : r.out_messages) {
			EXPECT_EQ(m.back(), '\n')
				<< "a write that ends mid-line: " << m.substr(0, 40);
			if (m.size() > PIPE_BUF) {
				EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1)
					<< "a write of " << m.size() << " bytes of several lines";
			}
		}
	}
}

// Removes the chain of directories a/a/.../a below root from the top, one
// level at a time, so that neither a path nor a handle for each level is
// needed however deep it is.
void remove_chain(const std::string &root)
{
	std::string top = root + "/a";
	std::string below = root + "/below";
	while (rename((top + "/a").c_str(), below.c_str()) == 0 && rmdir(top.c_str()) == 0 &&
	       rename(below.c_str(), top.c_str()) == 0) {
	}
	(void)rmdir(top.c_str());
}

// The deepest way that a path names: PATH_MAX / 2 - 1 directories of one
// byte and a name of one, PATH_MAX - 1 bytes in all.  The path comes
// twice, so that the first walk keeps every directory of it as a level.
TEST(lines_whole, at_the_deepest_way_a_path_names)
{
	paths deep(PATH_MAX / 2 - 1, "a");
	deep.push_back("x");
	std::string path = joined(deep);
	ASSERT_EQ(path.size(), static_cast<size_t>(PATH_MAX - 1));
	temp_dir dir;
	ASSERT_EQ(build_deep(dir.path, deep, false), "") << "broken fixture";
	run_result r = run_program(monthpurge.path, "monthpurge", {path, path}, {.cwd = dir.path});
	EXPECT_EQ(r.out, path + "\r\ngone....\n1\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
	EXPECT_FALSE(exists_deep(dir.path, deep));
	remove_chain(dir.path);
}

// No line that the tools make is longer than the writer's buffer, which
// holds a diagnostic that names the longest path.  A longer one, from a
// caller of the writer itself, is cut to fit, never written past the
// buffer nor split, and keeps its line ending; a diagnostic shows no more
// of a path than stat accepts, and keeps its reason.
TEST(lines_whole, a_line_longer_than_the_buffer_is_cut_and_ends)
{
	temp_dir dir;
	std::string huge(100000, 'x');
	run_result r = run_in_child(dir.path, [&] {
		start_output();
		output_line(huge.c_str(), "\r\n");
		diagnose_path("cannot remove", huge.c_str(), "Directory not empty");
		return finish_output() ? 0 : 1;
	});
	EXPECT_EQ(r.status, exited(0));
	ASSERT_GT(r.out.size(), static_cast<size_t>(PIPE_BUF));
	EXPECT_LT(r.out.size(), huge.size());
	EXPECT_EQ(r.out, huge.substr(0, r.out.size() - 2) + "\r\n");
	EXPECT_EQ(r.err, "output_test: cannot remove '" + huge.substr(0, PATH_MAX - 1) +
				 "': Directory not empty\n");
}

std::string escaped_bytes(const std::string &text)
{
	static const char hex[] = "0123456789abcdef";
	std::string shown;
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		if (c == '/')
			shown += ch;
		else
			shown += {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
	}
	return shown;
}

// The longest diagnostic: a program name cut at NAME_MAX bytes and the
// longest path, every byte of both shown escaped, four bytes for one.
TEST(lines_whole, the_longest_diagnostic_on_a_message_socket)
{
	// C0 and C1 controls and DEL, each escaped.
	paths deep = longest_path("\x01\x9b\x7f\x90\x85\x80\x1b\x9f");
	std::string path = joined(deep);
	std::string name(300, '\x1b');
	temp_dir dir;
	ASSERT_EQ(build_deep(dir.path, deep, true), "") << "broken fixture";
	run_result r = run_program(monthpurge.path, name, {path},
				   {.cwd = dir.path, .errors_to_messages = true});
	std::string diagnostic = escaped_bytes(name.substr(0, NAME_MAX)) + ": cannot remove '" +
				 escaped_bytes(path) + "': Directory not empty\n";
	EXPECT_EQ(r.err_messages, paths{diagnostic});
	EXPECT_EQ(r.out, path + "\r\n1\n");
	EXPECT_EQ(r.status, exited(1));
}

// What a diagnostic shows of a name: a control character, C1 ones too,
// as UTF-8 or as a single byte, as \xNN; anything else as it is.
struct escape_case {
	const char *name;
	std::string program; // argv[0]
	std::string entry;   // a non-empty directory's name
	std::string program_shown;
	std::string entry_shown;
};

void PrintTo(const escape_case &c, std::ostream *os)
{
	*os << c.name;
}

// clang-format off
const escape_case escape_cases[] = {
	{.name = "c1_control_as_utf8", .program = "monthpurge",
	 .entry = "a\xc2\x9b" "31mb\xc2\x80\xc2\x9f",
	 .program_shown = "monthpurge", .entry_shown = "a\\xc2\\x9b31mb\\xc2\\x80\\xc2\\x9f"},
	{.name = "c1_control_as_a_lone_byte", .program = "monthpurge",
	 .entry = "\x9b" "2J\x90x",
	 .program_shown = "monthpurge", .entry_shown = "\\x9b2J\\x90x"},
	{.name = "carriage_return_and_escape", .program = "monthpurge",
	 .entry = "a\rb\x1b[2K",
	 .program_shown = "monthpurge", .entry_shown = "a\\rb\\x1b[2K"},
	{.name = "tab_in_the_name_and_in_the_program_name", .program = "month\tpurge",
	 .entry = "a\tb\t", .program_shown = "month\\tpurge", .entry_shown = "a\\tb\\t"},
	// The euro sign, and the first and last of each length: U+00A0 (after
	// the C1 controls), U+07FF, U+0800, U+D7FF (before the surrogates),
	// U+E000, U+FFFF, U+10000 and U+10FFFF.
	{.name = "utf8_as_it_is", .program = "monthpurge",
	 .entry = "\xe2\x82\xac \xc2\xa0 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 "
		  "\xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
	 .program_shown = "monthpurge",
	 .entry_shown = "\xe2\x82\xac \xc2\xa0 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 "
			"\xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
	// Overlong forms of each length, a surrogate, beyond U+10FFFF, a
	// lead byte that no sequence has, a stray continuation byte, cut
	// short before a space and at the end: each byte as it is, but
	// those that an 8-bit terminal takes for C1 controls.
	{.name = "bytes_that_are_no_utf8", .program = "monthpurge",
	 .entry = "\xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf \xed\xa0\x80 \xf4\x90\x80\x80 "
		  "\xf5\x80\x80\x80 \xbf \xe2\x82 \xf0\x9f\x98 caf\xe9",
	 .program_shown = "monthpurge",
	 .entry_shown = "\xc1\xbf \xe0\\x9f\xbf \xf0\\x8f\xbf\xbf \xed\xa0\\x80 "
			"\xf4\\x90\\x80\\x80 \xf5\\x80\\x80\\x80 \xbf \xe2\\x82 \xf0\\x9f\\x98 caf\xe9"},
	{.name = "program_name_escaped", .program = "purge\x1b]0;owned\x07\xc2\x9b",
	 .entry = "d", .program_shown = "purge\\x1b]0;owned\\x07\\xc2\\x9b", .entry_shown = "d"},
	// NAME_MAX bytes of it: 127 whole characters and half of one.
	{.name = "program_name_cut_at_name_max", .program = times(128, "\xc3\xa9"),
	 .entry = "d", .program_shown = times(127, "\xc3\xa9") + "\xc3", .entry_shown = "d"},
};
// clang-format on

struct escape_test : testing::TestWithParam<escape_case> {};

TEST_P(escape_test, in_a_diagnostic)
{
	const escape_case &c = GetParam();
	temp_dir dir;
	ASSERT_EQ(build_fixture(dir.path,
				{{c.entry, entry_type::dir, days(40)},
				 {c.entry + "/fresh", entry_type::file, 0}},
				time(nullptr)),
		  "")
		<< "broken fixture";
	run_result r = run_program(monthpurge.path, c.program, {c.entry}, {.cwd = dir.path});
	EXPECT_EQ(r.err, c.program_shown + ": cannot remove '" + c.entry_shown +
				 "': Directory not empty\n");
	EXPECT_EQ(r.out, c.entry + "\r\n1\n") << "the name line is not the name byte for byte";
	EXPECT_EQ(r.status, exited(1));
}

std::string escape_case_name(const testing::TestParamInfo<escape_case> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(escape, escape_test, testing::ValuesIn(escape_cases), escape_case_name);

// The writer's system calls made to fail, by strace.

struct injection {
	const char *name;
	program tool;
	const char *calls; // the calls traced, and failed as fault says
	std::string fault; // empty: none fails
	run_options options;
	ending end;
	bool every_byte;  // otherwise a beginning of the output
	bool stops_purge; // nothing removed after the failed write
	int entries;
	// The calls on standard output that the trace may show.
	size_t fewest_calls = 0;
	size_t most_calls = SIZE_MAX;
};

void PrintTo(const injection &c, std::ostream *os)
{
	*os << c.name;
}

// The first write fails: a purge that stops removes nothing.
injection first_write_fails(const char *name, const char *error, const char *reason,
			    bool stops_purge, output_to out = output_to::capture)
{
	return {.name = name,
		.tool = monthpurge,
		.calls = "write",
		.fault = std::string("error=") + error + ":when=1",
		.options = {.out = out},
		.end = failure(reason),
		.every_byte = false,
		.stops_purge = stops_purge,
		.entries = 3};
}

// clang-format off
const injection injections[] = {
	{.name = "interrupted_write_is_made_again", .tool = monthpurge,
	 .calls = "write", .fault = "error=EINTR:when=1", .options = {},
	 .end = success, .every_byte = true, .stops_purge = false, .entries = ENTRIES},
	// A poll that returns at once would make hundreds.
	{.name = "interrupted_poll_is_made_again", .tool = monthscan,
	 .calls = "/^p?poll$", .fault = "error=EINTR:when=1",
	 .options = {.out = output_to::nonblocking_pipe, .reader_pause_ms = 500},
	 .end = success, .every_byte = true, .stops_purge = false, .entries = ENTRIES,
	 .fewest_calls = 2, .most_calls = 60},
	// Once, not again and again while the pipe is full.
	{.name = "failing_poll_ends_the_output", .tool = monthscan,
	 .calls = "/^p?poll$", .fault = "error=ENOMEM",
	 .options = {.out = output_to::nonblocking_pipe, .reader_pause_ms = 500},
	 .end = failure("Cannot allocate memory"), .every_byte = false, .stops_purge = false,
	 .entries = ENTRIES, .fewest_calls = 1, .most_calls = 1},
	{.name = "failing_poll_ends_the_output_of_a_purge_that_goes_on", .tool = monthpurge,
	 .calls = "/^p?poll$", .fault = "error=ENOMEM",
	 .options = {.out = output_to::nonblocking_pipe, .reader_pause_ms = 500},
	 .end = failure("Cannot allocate memory"), .every_byte = false, .stops_purge = false,
	 .entries = ENTRIES, .fewest_calls = 1, .most_calls = 1},
	{.name = "terminal_takes_a_write_a_line", .tool = monthscan,
	 .calls = "write", .fault = "", .options = {.out = output_to::terminal},
	 .end = success, .every_byte = true, .stops_purge = false, .entries = 100,
	 .fewest_calls = 101, .most_calls = 101},
	// The reader has gone.
	first_write_fails("EPIPE_stops_a_purge", "EPIPE", "Broken pipe", true),
	first_write_fails("ECONNRESET_stops_a_purge", "ECONNRESET",
			  "Connection reset by peer", true),
	first_write_fails("ECONNREFUSED_stops_a_purge", "ECONNREFUSED",
			  "Connection refused", true),
	first_write_fails("ENOTCONN_stops_a_purge", "ENOTCONN",
			  "Transport endpoint is not connected", true),
	first_write_fails("ESHUTDOWN_stops_a_purge", "ESHUTDOWN",
			  "Cannot send after transport endpoint shutdown", true),
	first_write_fails("EIO_on_a_terminal_stops_a_purge", "EIO",
			  "Input/output error", true, output_to::terminal),
	// The output cannot be written: the purge may be what frees the disk.
	first_write_fails("ENOSPC_lets_a_purge_go_on", "ENOSPC",
			  "No space left on device", false),
	first_write_fails("EDQUOT_lets_a_purge_go_on", "EDQUOT", "Disk quota exceeded", false),
	first_write_fails("EFBIG_lets_a_purge_go_on", "EFBIG", "File too large", false),
	first_write_fails("EIO_on_a_file_lets_a_purge_go_on", "EIO", "Input/output error",
			  false),
	first_write_fails("EBADF_lets_a_purge_go_on", "EBADF", "Bad file descriptor", false),
};
// clang-format on

struct injection_test : testing::TestWithParam<injection> {
	void SetUp() override
	{
		if (access(strace_path, X_OK) != 0)
			GTEST_SKIP() << strace_path << " is not installed";
		temp_dir here;
		run_result probe = run_program(
			strace_path, "strace",
			{"-f", "--seccomp-bpf", "-e", "trace=write", "-o", "/dev/null", "true"},
			{.cwd = here.path});
		if (probe.status != exited(0) || !probe.err.empty())
			GTEST_SKIP() << "strace cannot trace here as the tests ask: " << probe.err;
	}
};

// The lines of a trace that show a call on standard output.
size_t calls_on_output(const std::string &trace)
{
	size_t n = 0;
	for (size_t at = 0, end; at < trace.size(); at = end + 1) {
		end = std::min(trace.find('\n', at), trace.size());
		std::string line = trace.substr(at, end - at);
		if (line.find("write(1, ") != std::string::npos ||
		    line.find("poll([{fd=1, ") != std::string::npos)
			n++;
	}
	return n;
}

std::string read_file(const std::string &path)
{
	std::string text;
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return "(none)";
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
		text.append(buf, n);
	fclose(f);
	return text;
}

TEST_P(injection_test, run)
{
	const injection &c = GetParam();
	temp_dir dir;
	temp_dir traces;
	std::vector<entry> fixture;
	paths args;
	for (int i = 0; i < c.entries; i++) {
		fixture.push_back({entry_name(i), entry_type::file, days(400)});
		args.push_back(entry_name(i));
	}
	ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
	std::string trace = traces.path + "/trace";
	// Only the calls traced stop the program, which then runs at its
	// pace: fast enough to fill the pipe before its reader reads.  A
	// sanitizer build's leak check cannot run under ptrace.
	paths strace_args = {"-f", "--seccomp-bpf",
			     "-o", trace,
			     "-e", std::string("trace=") + c.calls,
			     "-E", "ASAN_OPTIONS=detect_leaks=0"};
	if (!c.fault.empty())
		strace_args.insert(strace_args.end(),
				   {"-e", std::string("inject=") + c.calls + ":" + c.fault});
	strace_args.insert(strace_args.end(), {"--", c.tool.path});
	strace_args.insert(strace_args.end(), args.begin(), args.end());
	run_options options = c.options;
	options.cwd = dir.path;
	run_result r = run_program(strace_path, "strace", strace_args, options);

	std::string full = full_output(c.tool, args);
	if (c.every_byte) {
		EXPECT_EQ(r.out, full);
	} else {
		EXPECT_LT(r.out.size(), full.size());
		EXPECT_EQ(r.out, full.substr(0, r.out.size()));
	}
	EXPECT_EQ(r.err, diagnostic_of(c.tool, c.end.reason));
	EXPECT_EQ(r.status, c.end.status);
	EXPECT_EQ(list_tree(dir.path), c.tool.purges && !c.stops_purge ? paths{} : args);
	std::string traced = read_file(trace);
	size_t calls = calls_on_output(traced);
	EXPECT_GE(calls, c.fewest_calls) << traced.substr(0, 1000);
	EXPECT_LE(calls, c.most_calls) << traced.substr(0, 1000);
}

std::string injection_name(const testing::TestParamInfo<injection> &info)
{
	return std::string(info.param.tool.name) + "_" + info.param.name;
}

INSTANTIATE_TEST_SUITE_P(fault, injection_test, testing::ValuesIn(injections), injection_name);

// An error that the file system reports only at close, from a FUSE file
// system whose flush fails.
struct close_case {
	const char *name;
	program tool;
	fuse_failures failures;
	std::string written; // what the file receives
	const char *reason;
};

void PrintTo(const close_case &c, std::ostream *os)
{
	*os << c.name;
}

// clang-format off
const close_case close_cases[] = {
	{.name = "scan_reports_an_error_at_close", .tool = monthscan,
	 .failures = {.flush_error = EDQUOT},
	 .written = "old-a\r\nold-b\r\nold-c\r\n3\n", .reason = "Disk quota exceeded"},
	{.name = "purge_reports_an_error_at_close", .tool = monthpurge,
	 .failures = {.flush_error = EDQUOT},
	 .written = "old-a\r\ngone....\nold-b\r\ngone....\nold-c\r\ngone....\n3\n",
	 .reason = "Disk quota exceeded"},
	// The first error is the one reported, once.
	{.name = "purge_reports_the_first_error_once", .tool = monthpurge,
	 .failures = {.write_limit = 20, .write_error = ENOSPC, .flush_error = EDQUOT},
	 .written = "old-a\r\n", .reason = "No space left on device"},
};
// clang-format on

struct close_test : testing::TestWithParam<close_case> {};

TEST_P(close_test, run)
{
	const close_case &c = GetParam();
	if (std::string why = private_mounts_refused(); !why.empty())
		GTEST_SKIP() << why;
	temp_dir dir;
	temp_dir mount_dir;
	ASSERT_EQ(build_fixture(dir.path,
				{{"old-a", entry_type::file, days(400)},
				 {"old-b", entry_type::file, days(400)},
				 {"old-c", entry_type::file, days(400)}},
				time(nullptr)),
		  "")
		<< "broken fixture";
	failing_file_system fs(mount_dir.path, c.failures);
	if (!fs.why_not.empty())
		GTEST_SKIP() << fs.why_not;
	run_result r = run_program(c.tool.path, c.tool.name, {"old-a", "old-b", "old-c"},
				   {.cwd = dir.path,
				    .out = output_to::append_to_file,
				    .out_file = mount_dir.path + "/file"});
	EXPECT_EQ(fs.contents(), c.written);
	EXPECT_EQ(r.err, diagnostic_of(c.tool, c.reason));
	EXPECT_EQ(r.status, exited(1));
	EXPECT_EQ(list_tree(dir.path),
		  (c.tool.purges ? paths{} : paths{"old-a", "old-b", "old-c"}));
}

std::string close_case_name(const testing::TestParamInfo<close_case> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(close, close_test, testing::ValuesIn(close_cases), close_case_name);

// monthpurge log a b >>log, and 2>>log, with all three old: the log is
// the record of the run and must not be removed with it.
TEST(run_output, the_file_that_receives_the_output_is_kept)
{
	for (bool errors_only : {false, true}) {
		SCOPED_TRACE(errors_only ? "2>>log" : ">>log");
		temp_dir dir;
		ASSERT_EQ(build_fixture(dir.path,
					{{"log", entry_type::file, days(40)},
					 {"a", entry_type::file, days(40)},
					 {"b", entry_type::file, days(40)}},
					time(nullptr)),
			  "")
			<< "broken fixture";
		run_options options = {.cwd = dir.path,
				       .out = errors_only ? output_to::capture
							  : output_to::append_to_file,
				       .out_file = "log",
				       .errors_to_file = errors_only};
		std::string diagnostic =
			"monthpurge: cannot remove 'log': it receives this run's output\n";
		std::string named = "log\r\na\r\ngone....\nb\r\ngone....\n3\n";
		run_result r =
			run_program(monthpurge.path, "monthpurge", {"log", "a", "b"}, options);
		EXPECT_EQ(r.status, exited(1));
		EXPECT_EQ(list_tree(dir.path), paths{"log"});
		if (errors_only) {
			EXPECT_EQ(r.out, named);
			EXPECT_EQ(read_file(dir.path + "/log"), diagnostic);
		} else {
			EXPECT_EQ(r.err, diagnostic);
			EXPECT_EQ(read_file(dir.path + "/log"), named);
		}
	}
}

// The log on one file system and an old file of the same inode number on
// another: only the log is the run's own.
TEST(run_output, the_file_that_receives_the_output_is_known_by_device_and_inode)
{
	if (std::string why = private_mounts_refused(); !why.empty())
		GTEST_SKIP() << "the two file systems: " << why;
	for (bool errors_only : {false, true}) {
		SCOPED_TRACE(errors_only ? "2>>a/log" : ">>a/log");
		temp_dir dir;
		ASSERT_EQ(mkdir((dir.path + "/a").c_str(), 0755), 0);
		ASSERT_EQ(mkdir((dir.path + "/b").c_str(), 0755), 0);
		tmpfs_mount a(dir.path + "/a");
		tmpfs_mount b(dir.path + "/b");
		if (!a.why_not.empty() || !b.why_not.empty())
			GTEST_SKIP() << a.why_not << b.why_not;
		ASSERT_EQ(build_fixture(dir.path,
					{{"a/log", entry_type::file, days(40)},
					 {"b/log", entry_type::file, days(40)}},
					time(nullptr)),
			  "")
			<< "broken fixture";
		struct stat log;
		struct stat other;
		ASSERT_EQ(stat((dir.path + "/a/log").c_str(), &log), 0);
		ASSERT_EQ(stat((dir.path + "/b/log").c_str(), &other), 0);
		if (log.st_ino != other.st_ino)
			GTEST_SKIP() << "the two mounts numbered their first files differently";

		run_options options = {.cwd = dir.path,
				       .out = errors_only ? output_to::capture
							  : output_to::append_to_file,
				       .out_file = "a/log",
				       .errors_to_file = errors_only};
		run_result r =
			run_program(monthpurge.path, "monthpurge", {"a/log", "b/log"}, options);
		std::string diagnostic =
			"monthpurge: cannot remove 'a/log': it receives this run's output\n";
		std::string named = "a/log\r\nb/log\r\ngone....\n2\n";
		EXPECT_EQ(read_file(dir.path + "/a/log"), errors_only ? diagnostic : named);
		EXPECT_EQ(errors_only ? r.out : r.err, errors_only ? named : diagnostic);
		EXPECT_EQ(r.status, exited(1));
		EXPECT_EQ(list_tree(dir.path), (paths{"a/", "a/log", "b/"}));
	}
}

// As a shell runs it, with SIGPIPE at its default: the run ends, killed
// by the signal and without a message, at its first write after head
// has gone; what was removed was named before.
TEST(run_output, a_reader_that_exits_ends_the_purge)
{
	if (access("/bin/bash", X_OK) != 0)
		GTEST_SKIP() << "/bin/bash is not there to run the pipeline";
	temp_dir dir;
	std::vector<entry> fixture;
	paths args = {"-c", "\"$0\" \"$@\" | head -n 1; echo \"status ${PIPESTATUS[0]}\"",
		      monthpurge.path};
	for (int i = 0; i < ENTRIES; i++) {
		fixture.push_back({entry_name(i), entry_type::file, days(40)});
		args.push_back(entry_name(i));
	}
	ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
	run_result r = run_program("/bin/bash", "bash", args, {.cwd = dir.path});
	EXPECT_EQ(r.out, entry_name(0) + "\r\nstatus 141\n");
	EXPECT_EQ(r.err, "");
	paths left = list_tree(dir.path);
	EXPECT_GT(left.size(), 0U);
	EXPECT_LT(left.size(), static_cast<size_t>(ENTRIES));
	paths kept(args.end() - static_cast<long>(left.size()), args.end());
	EXPECT_EQ(left, kept);
}

} // namespace
