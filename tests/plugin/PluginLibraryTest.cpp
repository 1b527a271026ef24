// The two plug-in libraries as a host first meets them: the entry names they export, the
// effect record's fields at their published offsets, the names, versions, category and
// capabilities they report, the empty state chunk, and the refusal of a pre-VST-2 host.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"

namespace {

using namespace velmora_plugin_test;

struct Flavour {
    const char* path;
    const char* name;
    int32_t uniqueId;   // the four characters packed big-endian, written out by hand
    int32_t flags;
    intptr_t category;
};

const Flavour kFlavours[] = {
    {velmora_build_paths::effectLibrary(), "VelmoraFx", 0x76666565 /* 'vfee' */, 0x31, 1},
    {velmora_build_paths::instrumentLibrary(), "VelmoraSynth", 0x76666969 /* 'vfii' */, 0x131, 2},
};

TEST(PluginLibrary, ExportsOnlyTheTwoEntryNames)
{
    for (const Flavour& f : kFlavours) {
        const std::string command = std::string("nm -D --defined-only ") + f.path;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::set<std::string> names;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            char address[64], kind[8], name[400];
            if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3)
                names.insert(name);
        }
        pclose(pipe);
        EXPECT_EQ(names, (std::set<std::string>{"VSTPluginMain", "main"})) << f.name;
        Library library(f.path);
        ASSERT_TRUE(library.isLoaded()) << dlerror();
        EXPECT_EQ(library.symbol("VSTPluginMain") != nullptr, true);
        EXPECT_EQ(library.symbol("main") != nullptr, true);
    }
}

// A host that scans the build's plug-in folder finds the two plug-ins and nothing else that
// answers as one (the tests' twin of the effect lives with the tests).
TEST(PluginLibrary, ThePluginFolderHoldsOnlyTheTwoPlugins)
{
    const std::filesystem::path folder = std::filesystem::path(velmora_build_paths::effectLibrary()).parent_path();
    ASSERT_EQ(folder, std::filesystem::path(velmora_build_paths::instrumentLibrary()).parent_path());
    std::set<std::string> libraries;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".so")
            libraries.insert(entry.path().filename().string());
    EXPECT_EQ(libraries, (std::set<std::string>{"VelmoraFx.so", "VelmoraSynth.so"}));
}

TEST(PluginLibrary, RecordFieldsNamesAndCapabilities)
{
    for (const Flavour& f : kFlavours) {
        SCOPED_TRACE(f.name);
        Library library(f.path);
        ASSERT_TRUE(library.isLoaded());
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        const void* r = plugin.record();
        const auto* bytes = static_cast<const uint8_t*>(r);
        EXPECT_EQ(bytes[0], 0x50);
        EXPECT_EQ(bytes[1], 0x74);
        EXPECT_EQ(bytes[2], 0x73);
        EXPECT_EQ(bytes[3], 0x56);
        EXPECT_NE(fieldAt<void*>(r, 8), nullptr);   // dispatcher
        EXPECT_NE(fieldAt<void*>(r, 16), nullptr);  // process
        EXPECT_NE(fieldAt<void*>(r, 24), nullptr);  // setParameter
        EXPECT_NE(fieldAt<void*>(r, 32), nullptr);  // getParameter
        EXPECT_EQ(fieldAt<int32_t>(r, 40), 1);      // programs
        EXPECT_EQ(fieldAt<int32_t>(r, 44), 32);     // parameters
        EXPECT_EQ(fieldAt<int32_t>(r, 48), 4);      // inputs
        EXPECT_EQ(fieldAt<int32_t>(r, 52), 2);      // outputs
        EXPECT_EQ(fieldAt<int32_t>(r, 56), f.flags);
        EXPECT_EQ(fieldAt<intptr_t>(r, 64), 0);     // host's reserved fields left alone
        EXPECT_EQ(fieldAt<intptr_t>(r, 72), 0);
        // The delay of the blocks an instance assumes until the host says (1024 frames,
        // whole engine quanta): the output limiter's look-ahead of 32 samples and the one
        // sample the input's resampler carries. PluginStarterEffectsTest measures it.
        EXPECT_EQ(fieldAt<int32_t>(r, 80), 33);
        EXPECT_NE(fieldAt<void*>(r, 96), nullptr);  // the instance
        EXPECT_EQ(fieldAt<int32_t>(r, 112), f.uniqueId);
        EXPECT_EQ(fieldAt<int32_t>(r, 116), 140);
        EXPECT_NE(fieldAt<void*>(r, 120), nullptr); // processReplacing
        EXPECT_EQ(fieldAt<void*>(r, 128), nullptr); // no double precision

        EXPECT_EQ(plugin.text(45), f.name);
        EXPECT_EQ(plugin.text(48), f.name);
        EXPECT_EQ(plugin.text(47), "quillmere");
        EXPECT_EQ(plugin.dispatch(49), 140);
        EXPECT_EQ(plugin.dispatch(35), f.category);
        EXPECT_EQ(plugin.dispatch(58), 2400);
        EXPECT_EQ(plugin.dispatch(22), 0x4E764566); // 'NvEf'
        EXPECT_EQ(plugin.dispatch(78), 16);
        EXPECT_EQ(plugin.dispatch(79), 0);

        const struct {
            const char* query;
            bool yes;
        } canDo[] = {{"receiveVstEvents", true},     {"receiveVstMidiEvent", true},   {"receiveVstMidiEvents", true},
                     {"receiveVstTimeInfo", true},   {"conformsToWindowRules", true}, {"bypass", true},
                     {"sendVstEvents", false},       {"sendVstMidiEvent", false},     {"sendVstMidiEvents", false},
                     {"openCloseAnyThread", false}};
        for (const auto& c : canDo)
            EXPECT_EQ(plugin.dispatch(51, 0, 0, const_cast<char*>(c.query)) > 0, c.yes) << c.query;

        // Pins: labelled "1", "2", ... and active.
        for (int32_t pin = 0; pin < 4; ++pin) {
            uint8_t record[128] = {};
            EXPECT_EQ(plugin.dispatch(33, pin, 0, record), 1);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(record)), std::to_string(pin + 1));
            EXPECT_EQ(fieldAt<int32_t>(record, 64) & 1, 1);
        }
        uint8_t record[128] = {};
        EXPECT_EQ(plugin.dispatch(34, 2, 0, record), 0) << "only two outputs";

        // One program with an empty name.
        EXPECT_EQ(plugin.dispatch(3), 0);
        EXPECT_EQ(plugin.text(5), "");
    }
}

TEST(PluginLibrary, BytesThatAreNoStateChangeNothing)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    ASSERT_TRUE(plugin.isValid());
    plugin.start(48000.0, 256);
    plugin.setParameter(3, 0.75f);
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(23, 0, 0, &data);
    ASSERT_GT(size, 0);
    ASSERT_NE(data, nullptr);
    const std::vector<uint8_t> before(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    const char junk[] = "not a state";
    plugin.dispatch(24, 0, sizeof junk, const_cast<char*>(junk));
    EXPECT_FLOAT_EQ(plugin.getParameter(3), 0.75f);
    data = nullptr;
    const intptr_t after = plugin.dispatch(23, 0, 0, &data);
    ASSERT_EQ(after, size);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + after), before);
}

TEST(PluginLibrary, AHostReportingVersionZeroGetsNoPlugin)
{
    for (const Flavour& f : kFlavours) {
        Library library(f.path);
        ASSERT_TRUE(library.isLoaded());
        hostVersionAnswer().store(0);
        void* refused = library.instantiate();
        hostVersionAnswer().store(2400);
        EXPECT_EQ(refused, nullptr) << f.name;
        Plugin accepted(library);
        EXPECT_TRUE(accepted.isValid()) << f.name;
    }
}

TEST(PluginLibrary, InstancesComeAndGoAndTheLibraryStartsJuceAgain)
{
    Library library(velmora_build_paths::effectLibrary());
    for (int round = 0; round < 3; ++round) {
        auto first = std::make_unique<Plugin>(library);
        auto second = std::make_unique<Plugin>(library);
        ASSERT_TRUE(first->isValid());
        ASSERT_TRUE(second->isValid());
        EXPECT_NE(first->record(), second->record());
        first.reset();
        second->start(44100.0, 128);
        second->render(512);
    }
}

} // namespace
