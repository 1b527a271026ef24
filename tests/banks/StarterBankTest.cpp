// The starter bank as the build installs it beside the program and beside the plug-in
// libraries: one whole bank "Velmora Starter" whose filled slots (at least 32 of 64) each
// carry a name, an author, a description and a picture; every filled slot loads into a part
// of a render engine and, with the part's voice started (PLAY), either (an instrument) a key
// played through the engine's note path sounds audibly, finitely and not stuck, at the key's
// pitch unless it is one of the drums, or (an effect, genre "Effect") a sine at the engine's
// input comes out changed as the effect's row in StarterEffectChecks.h measures it; and the
// maker, run again, writes the same bytes.
//
// "Not stuck": while the key is held the output keeps moving (no 50 ms stretch without a
// change between neighbouring samples), and 3 s after the key is let go it has died away
// (30 dB below the held note's loudest stretch). "At the key's pitch": the strongest line of
// the spectrum below one and a half times the key's frequency lies at that frequency, for
// two keys an octave apart.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "../synth/engine/RenderEngineRig.h"
#include "BankTestSupport.h"
#include "StarterEffectChecks.h"
#include "banks/QMBankFileManager.h"
#include "support/BuildPaths.h"
#include "ui/patch_editor/QMPatchFile.h"

namespace {

using namespace velmora_bank_test;
using velmora_render_engine_test::floatFormat;
using velmora_render_engine_test::loadAndWait;
using velmora_render_engine_test::renderFloat;

constexpr int kSlots = 64;
constexpr int kLeastFilled = 32;
constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 256;
// What the workspace gives a new part.
constexpr double kNewPartVolume = 0.5;
constexpr double kVelocity = 100.0 / 127.0;
// -40 dBFS.
constexpr double kAudible = 0.01;
// A4 and the A an octave below, as engine keys (MIDI key + 1).
constexpr int32_t kKeyA4 = 70;
constexpr int32_t kKeyA3 = 58;

// The drums sound alike on every key.
const std::set<std::string> kUnkeyed = {"Noise Snare", "Noise Hat", "Sine Kick"};

std::string str(const QMString& text)
{
    return text.getChars() != nullptr ? text.getChars() : "";
}

// A filled slot: its record and the voice patch its stored form carries.
struct Filled {
    int slot = 0;
    std::string name;
    bool effect = false;
    QMSmartPtr<QMMetaData> record;
    Bytes patch;
};

std::vector<Filled> filledSlots(QMBankFile& bank)
{
    std::vector<Filled> filled;
    for (int slot = 0; slot < kSlots; ++slot) {
        const Bytes stored = bank.readSlotPatch(slot);
        if (stored.size() <= 1)
            continue;
        Filled f;
        f.slot = slot;
        f.record = bank.readSlotMetadata(slot);
        f.name = str(f.record->getName());
        f.effect = str(f.record->getGenre()) == "Effect";
        // The patch tree a strip is handed for the slot, read as the strip's loader reads it.
        const Bytes tree = QMBankFileManager::buildPatchTree(f.record, stored);
        QMPatchFile::Parts parts;
        EXPECT_EQ(QMPatchFile::readAnywhere(tree.data(), tree.size(), false, parts), QMPatchFile::Status::ok)
            << "slot " << slot;
        if (parts.patchLength() > 0)
            f.patch.assign(parts.patchBytes(), parts.patchBytes() + parts.patchLength());
        filled.push_back(std::move(f));
    }
    return filled;
}

// The picture under a record's image chunk, read from the format's description: width,
// height and the pixels' bytes.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

Picture pictureOf(const QMMetaData& record)
{
    Picture picture;
    const QMSmartPtr<QMRiffPacker> chunk = record.getImageChunk();
    if (!chunk)
        return picture;
    const QMSmartPtr<QMRiffPacker> width = chunk->findChild(qmFourCC("widh"), 0);
    const QMSmartPtr<QMRiffPacker> height = chunk->findChild(qmFourCC("heit"), 0);
    const QMSmartPtr<QMRiffPacker> data = chunk->findChild(qmFourCC("data"), 0);
    if (!width || !height || !data || width->getDataSize() < 4 || height->getDataSize() < 4)
        return picture;
    picture.width = static_cast<int>(get32(Bytes(width->getData(), width->getData() + 4), 0));
    picture.height = static_cast<int>(get32(Bytes(height->getData(), height->getData() + 4), 0));
    picture.pixels.assign(data->getData(), data->getData() + data->getDataSize());
    return picture;
}

// ---- measuring ----

// The magnitude spectrum of a Hann-windowed stretch of n samples (n a power of two), by a
// radix-2 transform of our own.
std::vector<double> spectrum(const std::vector<float>& x, size_t start, size_t n)
{
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)));
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2.0 * M_PI / static_cast<double>(length));
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= turn;
            }
        }
    }
    std::vector<double> magnitude(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        magnitude[i] = std::abs(a[i]);
    return magnitude;
}

// The frequency of the strongest line between 20 Hz and below, interpolated between bins.
double strongestLineBelow(const std::vector<float>& x, size_t start, double below)
{
    constexpr size_t n = 16384;
    const std::vector<double> m = spectrum(x, start, n);
    const double binHz = kRate / static_cast<double>(n);
    size_t best = 0;
    for (size_t bin = static_cast<size_t>(20.0 / binHz); bin < static_cast<size_t>(below / binHz) && bin + 1 < m.size();
         ++bin)
        if (best == 0 || m[bin] > m[best])
            best = bin;
    if (best == 0)
        return 0.0;
    const double l = std::log(m[best - 1] + 1e-30), c = std::log(m[best] + 1e-30), r = std::log(m[best + 1] + 1e-30);
    const double shift = (l - r) / (2.0 * (l - 2.0 * c + r));
    return (static_cast<double>(best) + (std::isfinite(shift) ? shift : 0.0)) * binHz;
}

double rms(const std::vector<float>& x, size_t start, size_t n)
{
    double sum = 0.0;
    for (size_t i = start; i < start + n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(n));
}

size_t frames(double seconds)
{
    return static_cast<size_t>(seconds * kRate);
}

// One slot played: the part's voice started, a short wait, A4 held and let go, the sound
// that follows, then A3 held.
struct Take {
    std::vector<float> out;
    size_t a4On = 0, a4Off = 0, a3On = 0, a3Off = 0;
};

class StarterBank : public ::testing::Test {
protected:
    static juce::File installed() { return juce::File(juce::String::fromUTF8(velmora_build_paths::starterBank())); }

    void SetUp() override
    {
        QMBankFile::setQuestionHandler(nullptr);
        ASSERT_EQ(bank.open(installed(), true), QMFilePacker::kStatusDone) << installed().getFullPathName();
    }

    // The slot's patch in a new part.
    int32_t play(const Filled& slot, Take& take)
    {
        const int64_t part = newPart();
        const int32_t loaded = loadAndWait(engine, part, slot.patch);
        if (loaded == kStatusDone) {
            EXPECT_EQ(engine.playPart(part), kStatusQueued);
            auto append = [&](double seconds) {
                const auto block = renderFloat(engine, kSampleLayoutPlanar, 2, static_cast<int32_t>(frames(seconds)),
                                               kBlock);
                take.out.insert(take.out.end(), block[0].begin(), block[0].end());
            };
            append(0.25);
            take.a4On = take.out.size();
            engine.noteOnAllParts(kKeyA4, kVelocity);
            append(0.75);
            take.a4Off = take.out.size();
            engine.noteOffAllParts(kKeyA4);
            append(3.25);
            take.a3On = take.out.size();
            engine.noteOnAllParts(kKeyA3, kVelocity);
            append(0.5);
            take.a3Off = take.out.size();
            engine.noteOffAllParts(kKeyA3);
        }
        removeAndWait(part);
        return loaded;
    }

    // The worker thread removes the part, and a removal that found the parts lock taken is
    // offered again after the events posted meanwhile: the next slot's load could overtake
    // it, and that slot's take would carry this part's sound as well. The next take starts
    // once the engine holds no part.
    void removeAndWait(int64_t part)
    {
        EXPECT_EQ(engine.removePart(part), kStatusQueued);
        int32_t count = -1;
        EXPECT_TRUE(velmora_test::waitUntil([&] { return engine.getPartCount(&count) == kStatusDone && count == 0; }))
            << "the part is not removed";
    }

    // A new part, as a new strip leaves it: the workspace's volume, the patch parameters at
    // 0 (a strip does not move them), the pitch unbent.
    int64_t newPart()
    {
        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), kStatusDone);
        const int64_t part = static_cast<int64_t>(id);
        uint16_t volume = 0;
        EXPECT_EQ(engine.getPartVolumeControl(part, &volume), kStatusDone);
        EXPECT_EQ(engine.setControlValue(volume, kNewPartVolume), kStatusDone);
        for (int32_t i = 0; i < 16; ++i) {
            uint16_t control = 0;
            bool used = false;
            if (engine.getPartParameterControl(part, i, &control, &used) == kStatusDone && control != 0)
                engine.setControlValue(control, 0.0);
        }
        return part;
    }

    // The effect slot's patch in a new part, PLAY pressed, a quarter second of silence, then
    // the row's input at the engine's input (both channels): what came out from the input's
    // first frame on.
    std::vector<float> playEffect(const Filled& slot, const velmora_starter_effects::EffectCheck& row)
    {
        std::vector<float> out;
        const int64_t part = newPart();
        const int32_t loaded = loadAndWait(engine, part, slot.patch);
        EXPECT_EQ(loaded, kStatusDone) << "the patch does not load into a part";
        if (loaded == kStatusDone) {
            EXPECT_EQ(engine.playPart(part), kStatusQueued);
            std::vector<float> in(kBlock);
            const float* inputs[2] = {in.data(), in.data()};
            const size_t lead = frames(0.25);
            const size_t total = lead + frames(row.seconds);
            for (size_t done = 0; done < total; done += kBlock) {
                for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                    in[i] = done + i >= lead ? row.input(done + i - lead) : 0.0f;
                int32_t stored = 0;
                EXPECT_EQ(engine.writeInput(inputs, 2, kBlock, &stored), kStatusDone);
                const auto block = renderFloat(engine, kSampleLayoutPlanar, 2, kBlock, kBlock);
                for (size_t i = 0; i < static_cast<size_t>(kBlock); ++i)
                    if (done + i >= lead)
                        out.push_back(block[0][i]);
            }
        }
        removeAndWait(part);
        return out;
    }

    QMBankFile bank;
    QMRenderEngine engine;
};

TEST_F(StarterBank, IsOneWholeBankWithMostSlotsFilledAndEachDescribedAndPictured)
{
    EXPECT_TRUE(bank.hasBankStructure());
    EXPECT_EQ(str(bank.readBankMetadata()->getName()), "Velmora Starter");
    EXPECT_FALSE(str(bank.readBankMetadata()->getDescription()).empty());

    const std::vector<Filled> filled = filledSlots(bank);
    EXPECT_GE(filled.size(), static_cast<size_t>(kLeastFilled));
    std::set<std::string> names;
    for (const Filled& slot : filled) {
        SCOPED_TRACE("slot " + std::to_string(slot.slot) + " " + slot.name);
        EXPECT_FALSE(slot.name.empty());
        EXPECT_TRUE(names.insert(slot.name).second) << "a name twice";
        EXPECT_EQ(str(slot.record->getAuthor()), "Velmora");
        EXPECT_GT(str(slot.record->getDescription()).size(), 40u);
        EXPECT_FALSE(slot.patch.empty());

        const Picture picture = pictureOf(*slot.record);
        ASSERT_GE(picture.width, 1);
        ASSERT_LE(picture.width, 4095);
        ASSERT_GE(picture.height, 1);
        ASSERT_LE(picture.height, 4095);
        ASSERT_GE(picture.pixels.size(), static_cast<size_t>(picture.width) * picture.height * 4);
        // A drawing, not a blank: many colours, every pixel opaque but the rounded corners'.
        std::set<uint32_t> colours;
        size_t opaque = 0;
        for (size_t p = 0; p + 3 < picture.pixels.size(); p += 4) {
            colours.insert(get32(Bytes(picture.pixels.begin() + static_cast<std::ptrdiff_t>(p),
                                       picture.pixels.begin() + static_cast<std::ptrdiff_t>(p) + 4),
                                 0));
            opaque += picture.pixels[p + 3] == 255 ? 1 : 0;
        }
        EXPECT_GT(colours.size(), 100u);
        EXPECT_GT(opaque, static_cast<size_t>(picture.width) * picture.height * 9 / 10);
    }
    // The empty slots are empty through and through.
    for (int slot = 0; slot < kSlots; ++slot) {
        if (bank.readSlotPatch(slot).size() <= 1) {
            EXPECT_TRUE(str(bank.readSlotMetadata(slot)->getName()).empty()) << "slot " << slot;
        }
    }

    // Beside the plug-ins: the same bank.
    EXPECT_EQ(readFile(juce::File(juce::String::fromUTF8(velmora_build_paths::starterBankForPlugins()))),
              readFile(installed()));
}

TEST_F(StarterBank, EveryFilledSlotPlaysAfterPlayAndAKeyAtTheKeysPitch)
{
    ASSERT_EQ(engine.setAudioFormat(floatFormat(kRate, kSampleLayoutPlanar, kBlock, 2)), kStatusDone);
    engine.setActive(true);
    const std::vector<Filled> filled = filledSlots(bank);
    ASSERT_GE(filled.size(), static_cast<size_t>(kLeastFilled));
    for (const Filled& slot : filled) {
        if (slot.effect)
            continue; // played with an input below
        SCOPED_TRACE("slot " + std::to_string(slot.slot) + " " + slot.name);
        Take take;
        ASSERT_EQ(play(slot, take), kStatusDone) << "the patch does not load into a part";
        const std::vector<float>& x = take.out;

        EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); }));

        double peak = 0.0;
        for (size_t i = take.a4On; i < take.a4Off; ++i)
            peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
        EXPECT_GT(peak, kAudible) << "not audible";

        // Moving while held.
        const size_t window = frames(0.05);
        double loudest = 0.0;
        for (size_t at = take.a4On; at + window <= take.a4Off; at += window) {
            double change = 0.0;
            for (size_t i = at + 1; i < at + window; ++i)
                change = std::max(change, static_cast<double>(std::fabs(x[i] - x[i - 1])));
            EXPECT_GT(change, 0.0) << "frozen " << static_cast<double>(at - take.a4On) / kRate << " s into the key";
            loudest = std::max(loudest, rms(x, at, window));
        }
        // Gone after the key.
        const double late = rms(x, take.a4Off + frames(3.0), window);
        EXPECT_LT(late, loudest * std::pow(10.0, -30.0 / 20.0)) << "still sounding 3 s after the key";

        if (kUnkeyed.count(slot.name) == 0) {
            for (const auto& [on, hertz] : {std::pair<size_t, double>{take.a4On, 440.0}, {take.a3On, 220.0}}) {
                const double line = strongestLineBelow(x, on + frames(0.05), hertz * 1.5);
                EXPECT_NEAR(line, hertz, hertz * 0.02) << "the key of " << hertz << " Hz";
            }
        }
    }
    engine.setActive(false);
}

TEST_F(StarterBank, EveryEffectSlotChangesASineAtItsInputAsItsRowMeasures)
{
    using velmora_starter_effects::EffectCheck;
    using velmora_starter_effects::effectChecks;
    ASSERT_EQ(engine.setAudioFormat(floatFormat(kRate, kSampleLayoutPlanar, kBlock, 2)), kStatusDone);
    engine.setActive(true);
    // Every effect slot has its row and every row its slot: none goes unmeasured.
    std::set<std::string> effects, rows;
    for (const Filled& slot : filledSlots(bank))
        if (slot.effect)
            effects.insert(slot.name);
    for (const EffectCheck& row : effectChecks())
        rows.insert(row.name);
    EXPECT_EQ(effects, rows);

    for (const Filled& slot : filledSlots(bank)) {
        if (!slot.effect)
            continue;
        SCOPED_TRACE("slot " + std::to_string(slot.slot) + " " + slot.name);
        const auto row = std::find_if(effectChecks().begin(), effectChecks().end(),
                                      [&](const EffectCheck& r) { return r.name == slot.name; });
        if (row == effectChecks().end())
            continue;
        const std::vector<float> out = playEffect(slot, *row);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_GT(velmora_starter_effects::peakOf(out, 0, out.size()), kAudible) << "not audible";
        row->check(out, kNewPartVolume);
    }
    engine.setActive(false);
}

TEST_F(StarterBank, TheMakerWritesTheSameBytesAgain)
{
    const ScratchFolder scratch;
    const juce::File made = scratch.get().getChildFile("made.qm_vlbank");
    const juce::File copy = scratch.get().getChildFile("copy").getChildFile("copy.qm_vlbank");
    const std::string command = std::string("'") + velmora_build_paths::starterBankMaker() + "' '"
                                + made.getFullPathName().toStdString() + "' '" + copy.getFullPathName().toStdString()
                                + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Bytes installedBytes = readFile(installed());
    EXPECT_EQ(readFile(made), installedBytes);
    EXPECT_EQ(readFile(copy), installedBytes);
}

} // namespace
