// main() of every interface test program: a private HOME first, then JUCE, then the tests
// on the message thread.
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora_ui_test {
void* prepareDisplay();
void releaseDisplay(void* display);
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

    // Before JUCE opens the display (DisplayAtoms.cpp says why).
    void* display = velmora_ui_test::prepareDisplay();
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
