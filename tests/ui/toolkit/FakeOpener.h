#pragma once
// A stand-in for the browser opener in tests: a script of the test's own that logs the
// arguments it was started with and then exits as the test decides. The launcher is
// pointed at it for the fixture's life.

#include <vector>

#include <juce_core/juce_core.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMUrlLauncher.h"

namespace velmora_ui_test {

class FakeOpener {
public:
    // decision: the script's last lines, which choose its exit status from its arguments,
    // e.g. "exit 0" or: case "$1" in file:*) exit 0 ;; esac; exit 4
    FakeOpener(const juce::String& name, const juce::String& decision)
        : folder(testHome().getChildFile("opener-" + name))
    {
        folder.deleteRecursively();
        folder.createDirectory();
        script = folder.getChildFile("opener");
        script.replaceWithText("#!/bin/sh\n"
                               "log='" + log().getFullPathName() + "'\n"
                               "printf '%s\\n' \"$#\" >> \"$log\"\n"
                               "for argument in \"$@\"; do printf '%s\\n' \"$argument\" >> \"$log\"; done\n"
                               + decision + "\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        quillmere::QMUrlLauncher::setOpenerProgram(script.getFullPathName());
    }

    ~FakeOpener()
    {
        quillmere::QMUrlLauncher::setOpenerProgram({});
        folder.deleteRecursively();
    }

    // One entry per start of the opener, in order: the arguments it received. A start still
    // writing its log (its count there, not yet all its arguments) is not counted yet.
    std::vector<juce::StringArray> invocations() const
    {
        std::vector<juce::StringArray> result;
        const juce::String text = log().loadFileAsString();
        juce::StringArray lines;
        lines.addLines(text);
        if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
            lines.remove(lines.size() - 1); // the last line's ending
        // A line is whole only once its ending is written.
        if (!text.endsWithChar('\n') && lines.size() > 0)
            lines.remove(lines.size() - 1);
        for (int i = 0; i < lines.size();) {
            const int count = lines[i++].getIntValue();
            juce::StringArray arguments;
            for (int k = 0; k < count && i < lines.size(); ++k)
                arguments.add(lines[i++]);
            if (arguments.size() < count)
                break;
            result.push_back(arguments);
        }
        return result;
    }

    juce::File log() const { return folder.getChildFile("arguments.log"); }

    juce::File folder;
    juce::File script;
};

// The single argument of one start, or a description of the wrong number of them.
inline juce::String onlyArgument(const juce::StringArray& arguments)
{
    if (arguments.size() == 1)
        return arguments[0];
    return "<" + juce::String(arguments.size()) + " arguments: " + arguments.joinIntoString(" | ") + ">";
}

// What a done callback reported, and whether it has yet.
struct Outcome {
    bool reported = false;
    bool opened = false;
    int reports = 0;

    std::function<void(bool)> callback()
    {
        return [this](bool wasOpened) {
            reported = true;
            opened = wasOpened;
            ++reports;
        };
    }
    bool wait() { return waitUntil([this] { return reported; }, 60000); }
};

} // namespace velmora_ui_test
