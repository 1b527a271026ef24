// main() of every interface test program: a private HOME first, then JUCE, then the tests
// on the message thread.
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
// After JUCE: Xlib's macros (None, Bool, Status...) would clash with JUCE's names.
#include <X11/Xlib.h>

#include "support/TestSupport.h"

namespace {

// JUCE makes X errors harmless only in a standalone application, which a test program is
// not; Xlib's own handler ends the program at the first error. A bare Xvfb without a window
// manager gives one at the first window (JUCE names a property by an atom that only a window
// manager would have made), so errors are passed over here as the application does.
int passOverXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

namespace velmora_ui_test {
void* prepareDisplay();
void releaseDisplay(void* display);
bool windowManagerRunning();
} // namespace velmora_ui_test

int main(int argc, char** argv)
{
    // The temporary HOME and XDG folders exist before anything of JUCE asks for them. A
    // child started by a test (runChild) inherits its parent's.
    juce::File home;
    const bool isChild = std::getenv("VELMORA_TEST_CHILD") != nullptr;
    if (!isChild) {
        char pattern[] = "/tmp/velmora-ui-home-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            home = juce::File(juce::String(made));
        if (home == juce::File()) {
            fprintf(stderr, "could not make a temporary HOME\n");
            return 2;
        }
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_DATA_HOME", home.getChildFile(".local/share").getFullPathName().toRawUTF8(), 1);
        setenv("XDG_CACHE_HOME", home.getChildFile(".cache").getFullPathName().toRawUTF8(), 1);
        unsetenv("XDG_CONFIG_DIRS");
    }

    velmora_test::useAssignedDisplay();

    // Before JUCE opens the display (DisplayAtoms.cpp says why); an X error that still
    // comes is passed over, as a JUCE application does.
    void* display = velmora_ui_test::prepareDisplay();
    XSetErrorHandler(passOverXError);
    // A program meant to run under a window manager never passes on a bare display.
    if (std::getenv("VELMORA_EXPECT_WINDOW_MANAGER") != nullptr && !velmora_ui_test::windowManagerRunning()) {
        fprintf(stderr, "no window manager runs on the display this program was given\n");
        velmora_ui_test::releaseDisplay(display);
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
    velmora_ui_test::releaseDisplay(display);
    if (!isChild && std::getenv("VELMORA_KEEP_TEST_HOME") == nullptr)
        home.deleteRecursively();
    return result;
}
