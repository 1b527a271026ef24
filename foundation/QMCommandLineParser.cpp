/*
 * Turns program arguments into a name-to-value map that lookups then read. A second parse adds to
 * the map, since nothing empties it.
 */
#include "foundation/QMCommandLineParser.h"

#include <cstring>

namespace quillmere {

QMCommandLineParser::~QMCommandLineParser() = default;

bool QMCommandLineParser::getOption(const QMString& key, QMString& value) const
{
    if (options.empty())
        return false;
    const auto found = options.find(key);
    if (found == options.end())
        return false;
    value = found->second;
    return true;
}

void QMCommandLineParser::parse(int argc, const char* const* argv)
{
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || std::strncmp(argument, "--", 2) != 0)
            continue;
        const char* name = argument + 2;
        // Only the first '=' splits, so "--a=b=c" gives the name "a" and the value "b=c".
        const char* equals = std::strchr(name, '=');
        const size_t nameLength = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
        if (nameLength == 0)
            continue;
        const QMString key(name, static_cast<int32_t>(nameLength));
        // "--name" and "--name=" both store empty text, so a lookup cannot tell them apart.
        options[key] = QMString(equals ? equals + 1 : "");
    }
    parsed = true;
}

} // namespace quillmere
