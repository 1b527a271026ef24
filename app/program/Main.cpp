// The standalone program's entry point: JUCE's application machinery with our factory.
// The arguments are not used.
#include <stdlib.h>
#include <sys/stat.h>

#include "app/program/VelmoraApplication.h"

int main(int argc, char* argv[])
{
    // JUCE asks the desktop's settings for its theme by running gsettings, whose settings
    // store makes the user's cache folder, and with it a home that is not there. Without a
    // home that store is told to keep nothing on the disk: the program makes nothing outside
    // its settings folder's tree.
    const char* home = ::getenv("HOME");
    struct stat info {};
    if (home == nullptr || ::stat(home, &info) != 0 || !S_ISDIR(info.st_mode))
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
    juce::JUCEApplicationBase::createInstance = &quillmere::createApplication;
    return juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
}
