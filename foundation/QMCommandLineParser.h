#pragma once
// Named options and their values, looked up by exact (byte-wise, case-sensitive) name.
// Options are read from arguments of the form "--name=value" or "--name" (a switch, whose
// value is empty); every other argument is positional and not an option.
// Not thread-safe; the standalone program and the plug-ins take no options.

#include <cstdint>

#include "foundation/QMMap.h"
#include "foundation/QMString.h"

namespace quillmere {

class QMCommandLineParser {
public:
    QMCommandLineParser() = default;
    QMCommandLineParser(const QMCommandLineParser&) = default;
    QMCommandLineParser& operator=(const QMCommandLineParser&) = default;
    virtual ~QMCommandLineParser();

    // Whether parse has run.
    virtual bool isParsed() const { return parsed; }
    // False when no option is named exactly key (value untouched); else value receives
    // the option's value.
    virtual bool getOption(const QMString& key, QMString& value) const;

    // Reads the options among argv[1] .. argv[argc - 1] (argv[0] is the program). A later
    // option replaces an earlier one of the same name; null entries and "--" with no name
    // are skipped.
    void parse(int argc, const char* const* argv);

private:
    QMMap<QMString, QMString> options;
    bool parsed = false;
};

} // namespace quillmere
