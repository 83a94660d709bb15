/*
 * Builds messages and expected texts by concatenation and marker substitution, keeping no state
 * between calls.
 */
#include "texts.h"

#include <string.h>

#include <cerrno>

std::string errno_text(const std::string &what)
{
	return what + ": " + strerror(errno);
}

std::string refused(const std::string &path, const char *step, const std::string &written,
		    const std::string &who)
{
	std::string note = who.empty() ? "" : ", that " + who + " could have put there";
	return "monthpurge: cannot remove '" + path + "': untrusted " + step + " on the way: '" +
	       written + "'" + note + "\n";
}

namespace {

std::string replaced_all(std::string text, const std::string &mark, const std::string &with)
{
	// Each search starts again at the beginning, so with must not contain mark, or the loop would
	// never end.
	for (size_t at; (at = text.find(mark)) != std::string::npos;)
		text.replace(at, mark.size(), with);
	return text;
}

} // namespace

// root must not be empty, since substr(1) would throw.
std::string rooted(const std::string &text, const std::string &root)
{
	return replaced_all(replaced_all(text, "{unrooted}", root.substr(1)), "{root}", root);
}
