/*
 * Checks how the shared analyzer picks the bin with the greatest power from interleaved re, im
 * doubles. Hand-built spectra pin the selection rules and the -1 result when no bin qualifies; a
 * synthesised tone then goes through the transform and the same search.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "dsp/QMDspBase.h"
#include "dsp/QMSpectrumAnalyzer.h"

using namespace quillmere;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// count complex bins of zeros, as 2 * count doubles.
std::vector<double> emptySpectrum(int count)
{
    // The cast comes before any arithmetic, so count must not be negative: it would wrap to a huge
    // size.
    return std::vector<double>(2 * static_cast<size_t>(count), 0.0);
}

int32_t strongest(const std::vector<double>& spectrum, int32_t count)
{
    return QMSpectrumAnalyzer::instance()->strongestBin(spectrum.data(), count);
}

} // namespace

TEST(QMSpectrumAnalyzer, OneStatelessProcessWideInstance)
{
    QMSpectrumAnalyzer* analyzer = QMSpectrumAnalyzer::instance();
    ASSERT_NE(analyzer, nullptr);
    EXPECT_EQ(QMSpectrumAnalyzer::instance(), analyzer);
    EXPECT_STREQ(analyzer->getClassName(), "QMSpectrumAnalyzer");
    std::unique_ptr<QMObject> copy(analyzer->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getClassName(), "QMSpectrumAnalyzer");
    // Switching the copy on has no effect: it still reports inactive.
    copy->setActive(true);
    EXPECT_FALSE(copy->isActive());
}

TEST(QMSpectrumAnalyzer, StrongestBinByPower)
{
    struct Bin {
        int index;
        double re, im;
    };
    struct Case {
        const char* name;
        std::vector<Bin> bins;
        int32_t count;
        int32_t expected;
    };
    // Only bins below count / 2 compete: 16 admits bins 0 to 7, and 7 admits 0 to 2, so the
    // stronger bin 3 loses. In the tie, 3² + 4² equals (-5)², and bin 2 wins.
    const Case cases[] = {
        {"ties keep the lower index", {{2, 3.0, 4.0}, {5, -5.0, 0.0}, {1, 1.0, 1.0}}, 16, 2},
        {"power, not the real part", {{3, 0.0, -6.0}, {4, 5.0, 0.0}}, 16, 3},
        {"all zeros", {}, 16, -1},
        {"only the lower half is examined", {{1, 0.1, 0.0}, {8, 9.0, 9.0}}, 16, 1},
        {"odd counts halve down", {{2, 1.0, 0.0}, {3, 2.0, 0.0}}, 7, 2},
        {"bin 0 can win", {{0, 2.0, 0.0}, {1, 1.0, 0.0}}, 16, 0},
        {"NaN bins are never chosen", {{1, kNaN, 0.0}, {4, 0.5, 0.0}}, 16, 4},
        {"a single NaN bin", {{1, kNaN, kNaN}}, 16, -1},
        {"count of 1 examines nothing", {{0, 1.0, 0.0}}, 1, -1},
        {"negative count", {{0, 1.0, 0.0}}, -8, -1},
    };
    for (const Case& c : cases) {
        // The buffer holds 16 bins whatever the row's count, so bins beyond the searched range can
        // be filled too.
        std::vector<double> spectrum = emptySpectrum(16);
        for (const Bin& bin : c.bins) {
            spectrum[2 * bin.index] = bin.re;
            spectrum[2 * bin.index + 1] = bin.im;
        }
        EXPECT_EQ(strongest(spectrum, c.count), c.expected) << c.name;
    }
    EXPECT_EQ(QMSpectrumAnalyzer::instance()->strongestBin(nullptr, 16), -1);
}

TEST(QMSpectrumAnalyzer, FindsTheFrequencyOfATransformedTone)
{
    // A complex tone of 9 cycles over 128 points lands in bin 9 of its transform.
    const int n = 128;
    std::vector<double> data(2 * n);
    const double pi = std::acos(-1.0);
    for (int j = 0; j < n; ++j) {
        // The 0.2 offset lands in bin 0 at a fifth of the tone's amplitude, so bin 9 must beat a
        // non-zero rival.
        data[2 * j] = 0.2 + std::cos(2.0 * pi * 9 * j / n);
        data[2 * j + 1] = std::sin(2.0 * pi * 9 * j / n);
    }
    fft(data.data(), n);
    EXPECT_EQ(strongest(data, n), 9);
}
