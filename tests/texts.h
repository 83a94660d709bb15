// Texts that the tests make, and the ones that they expect.
#ifndef AGESWEEP_TESTS_TEXTS_H
#define AGESWEEP_TESTS_TEXTS_H

#include <string>

// what, then the text of errno: "what: No such file or directory".
std::string errno_text(const std::string &what);

// What a purge says of an entry it judged but did not remove, the way to
// it untrusted at a step of the kind given ("directory", "'..'"), which
// the path writes as written, and that who ("user bob", "group team or
// user bob", "anyone"; empty where nobody can be named) could have put
// there.
std::string refused(const std::string &path, const char *step, const std::string &written,
		    const std::string &who);

// text with {root} for root, and {unrooted} for root without its leading
// slash: a relative path that names it only from /.
std::string rooted(const std::string &text, const std::string &root);

#endif
