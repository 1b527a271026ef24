// The 32 host parameters through the VST 2 interface: names, value texts that show the
// value, values reaching the engine and read back, and indices past the last ignored.

#include <cstdio>

#include "Vst2TestHost.h"
#include "support/BuildPaths.h"

namespace {

using namespace velmora_plugin_test;

std::string threeDecimals(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
    return text;
}

TEST(PluginParameters, NamesValuesAndTextsOfEverySlot)
{
    for (const char* path : {velmora_build_paths::effectLibrary(), velmora_build_paths::instrumentLibrary()}) {
        Library library(path);
        Plugin plugin(library);
        ASSERT_TRUE(plugin.isValid());
        plugin.start(48000.0, 256);
        for (int32_t i = 0; i < 32; ++i) {
            EXPECT_EQ(plugin.text(8, i), "VL_PARAM " + std::to_string(i));
            EXPECT_EQ(plugin.dispatch(26, i), 1) << "automatable";
            EXPECT_EQ(plugin.text(6, i), "") << "no unit";
            const float value = static_cast<float>(i) / 31.0f;
            plugin.setParameter(i, value);
        }
        for (int32_t i = 0; i < 32; ++i) {
            const float value = static_cast<float>(i) / 31.0f;
            EXPECT_FLOAT_EQ(plugin.getParameter(i), value) << i;
            // The displayed text is the value, whatever the name.
            EXPECT_EQ(plugin.text(7, i), threeDecimals(value)) << i;
        }
    }
}

TEST(PluginParameters, TheValueTextFollowsTheValue)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    plugin.start(44100.0, 128);
    const struct {
        float value;
        const char* text;
    } rows[] = {{0.0f, "0.000"}, {0.25f, "0.250"}, {0.5f, "0.500"}, {0.875f, "0.875"}, {1.0f, "1.000"}};
    for (const auto& row : rows) {
        plugin.setParameter(7, row.value);
        EXPECT_EQ(plugin.text(7, 7), row.text);
        EXPECT_EQ(plugin.text(8, 7), "VL_PARAM 7");
        EXPECT_FLOAT_EQ(plugin.getParameter(7), row.value);
    }
}

TEST(PluginParameters, IndicesPastTheLastAreIgnored)
{
    Library library(velmora_build_paths::instrumentLibrary());
    Plugin plugin(library);
    plugin.start(44100.0, 128);
    for (int32_t i : {32, 33, 1000, -1}) {
        plugin.setParameter(i, 0.7f);
        EXPECT_EQ(plugin.getParameter(i), 0.0f) << i;
        EXPECT_EQ(plugin.text(8, i), "") << i;
        EXPECT_EQ(plugin.dispatch(26, i), 0) << i;
    }
    for (int32_t i = 0; i < 32; ++i)
        EXPECT_EQ(plugin.getParameter(i), 0.0f) << "slot " << i << " untouched";
}

TEST(PluginParameters, TheDefaultPresetSetsTheSlotsWhenProcessingStartsAndLaterValuesAreKept)
{
    // The host keeps no state of its own: the plug-in starts from its default preset, whose
    // slots (all 0 in the test's preset) take the place of values set before that.
    Library library(velmora_build_paths::effectLibrary());
    Plugin plugin(library);
    plugin.setParameter(0, 0.4f);
    plugin.setParameter(31, 0.6f);
    EXPECT_FLOAT_EQ(plugin.getParameter(0), 0.4f);
    plugin.start(48000.0, 512);
    EXPECT_FLOAT_EQ(plugin.getParameter(0), 0.0f);
    EXPECT_FLOAT_EQ(plugin.getParameter(31), 0.0f);
    plugin.setParameter(0, 0.4f);
    plugin.setParameter(31, 0.6f);
    plugin.render(4096);
    EXPECT_FLOAT_EQ(plugin.getParameter(0), 0.4f);
    EXPECT_FLOAT_EQ(plugin.getParameter(31), 0.6f);
}

} // namespace
