/*
 * Checks the engine's attributes object and its status codes on their own, with no engine running.
 * A table of rates and lengths goes through the seconds-to-blocks conversion, a fresh object is
 * read for its defaults and its silent buffer, and each listed status constant is compared with a
 * literal number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "synth/engine/QMRenderEngineAttributes.h"
#include "synth/engine/QMStatusCodes.h"

using namespace quillmere;

TEST(QMRenderEngineAttributes, FadeSecondsRoundUpToWholeBlocks)
{
    struct Case {
        const char* name;
        double rate;
        double seconds;
        int32_t blocks;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // At 44100, 0.25 s is 11025 frames, or 43.07 blocks of 256, so 44; 257 frames at 48000 need a
    // second block for one frame. Negative and NaN lengths give 0, while infinity is capped at the
    // largest int32_t.
    const Case cases[] = {
        {"quarter second at 44100 (43.07 rounds up)", 44100.0, 0.25, 44},
        {"exactly one block", 44100.0, 256.0 / 44100.0, 1},
        {"zero", 44100.0, 0.0, 0},
        {"just over one block", 48000.0, 257.0 / 48000.0, 2},
        {"one second at 48000 (187.5)", 48000.0, 1.0, 188},
        {"negative length", 44100.0, -1.0, 0},
        {"NaN length", 44100.0, nan, 0},
        {"infinite length saturates", 44100.0, inf, std::numeric_limits<int32_t>::max()},
    };
    for (const Case& c : cases) {
        // A new object per row keeps one row's rate from reaching the next.
        QMRenderEngineAttributes attributes;
        attributes.setRenderSampleRate(c.rate);
        EXPECT_EQ(attributes.fadeSecondsToBlocks(c.seconds), c.blocks) << c.name;
    }
}

TEST(QMRenderEngineAttributes, Defaults)
{
    QMRenderEngineAttributes attributes;
    EXPECT_EQ(attributes.getRenderSampleRate(), 44100.0);
    EXPECT_EQ(attributes.getInputRateRatio(), 1.0);
    EXPECT_EQ(attributes.getParameterSlotsPerPart(), 16);
    EXPECT_EQ(attributes.getLayerSlotsPerPart(), 4);
    EXPECT_STREQ(attributes.getClassName(), "QMRenderEngineAttributes");
    ASSERT_NE(attributes.getRenderLock(), nullptr);
    const double* silent = attributes.getSilentBuffer();
    for (int i = 0; i < QMRenderEngineAttributes::kQuantumFrames; ++i)
        ASSERT_EQ(silent[i], 0.0);
    attributes.clearSilentBuffer();
    // Compares addresses, not samples: a pointer fetched before the clear has to stay valid after
    // it.
    EXPECT_EQ(attributes.getSilentBuffer(), silent) << "cleared in place, never replaced";
}

// The numbers are the engine's contract with every caller and stored answer.
TEST(QMStatusCodes, CarryTheSystemsNumbers)
{
    // The numbering has gaps (5, 10, 15 and 26 to 30), so every value is written out.
    const std::pair<int32_t, int32_t> codes[] = {
        {kStatusDone, 1},          {kStatusSwitchFading, 2},        {kStatusBusy, 3},
        {kStatusLayerFadingOut, 4}, {kStatusQueued, 6},             {kStatusEmptySlot, 7},
        {kStatusNotBelowScratch, 8}, {kStatusFailed, 9},            {kStatusBadArgument, 11},
        {kStatusUnknownId, 12},    {kStatusIndexOutOfRange, 13},    {kStatusBadData, 14},
        {kStatusWrongChunkForm, 16}, {kStatusRefused, 17},          {kStatusParameterInfoSet, 18},
        {kStatusNotReady, 19},     {kStatusEditAlreadyOpen, 20},    {kStatusNoEvents, 21},
        {kStatusNoRoom, 22},       {kStatusOutOfMemory, 23},        {kStatusPatchParameterOutOfRange, 24},
        {kStatusNewerVersion, 25}, {kStatusUnexpectedState, 31},
    };
    for (const auto& [code, number] : codes)
        EXPECT_EQ(code, number);
}
