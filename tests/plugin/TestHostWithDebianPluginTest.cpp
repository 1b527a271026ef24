// The test host itself, checked against a VST 2 plug-in that none of this project's code
// made: the instrument Debian ships as /usr/lib/vst/amsynth_vst.so (package amsynth,
// installed by scripts/deps.sh), loaded as a black box. The host finds its entry, reads its
// record, starts it the way it starts ours, sends A4 and hears it at 440 Hz, and hears it stop.
// Another plug-in can be named with VELMORA_DEBIAN_VST.

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Vst2TestHost.h"

// What the foreign plug-in leaves on the heap is its own: the leak checker of sanitized
// builds is told to leave it out (the library stays mapped, so its allocations carry its name).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:amsynth_vst.so\n";
}

namespace {

using namespace velmora_plugin_test;

std::string debianPluginPath()
{
    const char* chosen = std::getenv("VELMORA_DEBIAN_VST");
    return chosen != nullptr && *chosen != '\0' ? chosen : "/usr/lib/vst/amsynth_vst.so";
}

// A home of its own, so the plug-in's first-run files land in a scratch folder.
class ScratchHome {
public:
    ScratchHome()
    {
        char pattern[] = "/tmp/velmora-debian-vst-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            folder = pattern;
            if (const char* old = std::getenv("HOME"))
                previous = old;
            setenv("HOME", folder.c_str(), 1);
            std::system(("mkdir -p '" + folder + "/.local/share' '" + folder + "/.config'").c_str());
        }
    }
    ~ScratchHome()
    {
        if (folder.empty())
            return;
        setenv("HOME", previous.c_str(), 1);
        std::system(("rm -rf '" + folder + "'").c_str());
    }

private:
    std::string folder;
    std::string previous;
};

TEST(TestHostWithDebianPlugin, LoadsItReadsItsRecordAndHearsANote)
{
    const std::string path = debianPluginPath();
    if (access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << path << " is not installed (scripts/deps.sh installs amsynth)";
    ScratchHome home;
    Library library(path.c_str(), true);
    ASSERT_TRUE(library.isLoaded()) << dlerror();
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());

    const void* r = plugin.record();
    EXPECT_EQ(fieldAt<int32_t>(r, 0), 0x56737450) << "'VstP' magic";
    EXPECT_NE(fieldAt<int32_t>(r, 56) & 0x100, 0) << "an instrument";
    EXPECT_NE(fieldAt<int32_t>(r, 56) & 0x10, 0) << "renders by replacing";
    EXPECT_GE(plugin.outputCount, 1);
    EXPECT_EQ(plugin.dispatch(35), 2) << "category synth";
    EXPECT_FALSE(plugin.text(45).empty() && plugin.text(48).empty()) << "a name";
    EXPECT_GT(plugin.dispatch(51, 0, 0, const_cast<char*>("receiveVstMidiEvent")), 0);

    const double rate = 44100.0;
    plugin.start(rate, 256);
    plugin.render(4096);
    EXPECT_LT(peak(plugin.recorded[0], 0, plugin.recorded[0].size()), 1e-4) << "silent before the note";

    const size_t noteAt = plugin.recorded[0].size();
    plugin.sendMidi({{0, 0x90, 69, 110}});
    plugin.render(static_cast<int32_t>(rate / 2));
    const size_t heldEnd = plugin.recorded[0].size();
    EXPECT_GT(peak(plugin.recorded[0], noteAt, heldEnd), 0.01) << "the note sounds";
    EXPECT_GE(onset(plugin.recorded[0], 1e-4), static_cast<long>(noteAt)) << "and not before it was sent";
    // Key 69 is A4: its fundamental, read from the zero crossings once the attack is over.
    const std::vector<float> held(plugin.recorded[0].begin() + static_cast<long>(noteAt),
                                  plugin.recorded[0].begin() + static_cast<long>(heldEnd));
    EXPECT_NEAR(zeroCrossingFrequency(held, static_cast<size_t>(rate / 10), rate), 440.0, 5.0);

    // Released, the note dies away within two seconds.
    plugin.sendMidi({{0, 0x80, 69, 0}});
    plugin.render(static_cast<int32_t>(rate * 2));
    const size_t end = plugin.recorded[0].size();
    EXPECT_LT(peak(plugin.recorded[0], end - 4096, end), 1e-3) << "the released note stops";

    plugin.suspend();
}

} // namespace
