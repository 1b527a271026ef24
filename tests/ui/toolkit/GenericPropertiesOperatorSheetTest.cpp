// Property sheets of real operators: every operator class of a running engine's part
// gets the sheet the network view builds from its parameter list (one row per parameter,
// by value type, filled from the part's accessor), checked row by row against the
// engine's own answers and saved as a picture per class. A 16-point shaper curve goes
// from the engine through a breakpoint row and back unchanged, and an edit made in the
// row with the mouse reaches the shaper whole. Slider-array rows hand back exactly the
// values they were given, however many.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SharedDisplay.h"
#include "support/UiTestSupport.h"
#include "synth/engine/RenderEngineRig.h"
#include "synth/operators/QMOperator.h"
#include "synth/operators/QMParameterType.h"
#include "synth/patch/QMPatchAccessorProxy.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMBreakpointEditor.h"
#include "ui/toolkit/QMGenericPropertiesComponent.h"
#include "ui/toolkit/QMLookAndFeel.h"
#include "ui/toolkit/QMSlider.h"
#include "ui/toolkit/QMSliderArray.h"

using juce::Colour;
using quillmere::QMAppPersistentProps;
using quillmere::QMBreakpointEditor;
using quillmere::QMFRange;
using quillmere::QMGenericPropertiesComponent;
using quillmere::QMIRange;
using quillmere::QMLookAndFeel;
using quillmere::QMOperator;
using quillmere::QMPatchAccessorProxy;
using quillmere::QMRenderEngine;
using quillmere::QMSliderArray;
using quillmere::QMVector;
using namespace velmora_ui_test;

static_assert(juce::ByteOrder::isBigEndian() == false, "the blocks below are written in the host's order");

namespace {

using Sheet = QMGenericPropertiesComponent;
namespace engine_rig = velmora_render_engine_test;
constexpr int32_t kDone = quillmere::kStatusDone;

// Runs the message loop until everything posted so far has been handled (posted messages,
// command messages and asynchronous updates are handled in the order they were posted),
// then a little longer.
void settle()
{
    auto done = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([done] { *done = true; });
    EXPECT_TRUE(waitUntil([done] { return *done; }));
    pump(20);
}

std::vector<uint8_t> bytesOf(const void* data, int length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
}

// A 32-bit count, then the doubles, as bytes written out one by one.
std::vector<uint8_t> block(int32_t count, const std::vector<double>& values)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(count) >> (8 * i)));
    for (double v : values) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i)
            b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    return b;
}

// ---------------------------------------------------------------------------------------
// A part holding one operator of every class

// Kinds 2 to 19, in class id order.
const int32_t kClassIds[] = {
    quillmere::kClassIdAdsrEnvelope, quillmere::kClassIdConstantPcm,  quillmere::kClassIdDelay,
    quillmere::kClassIdMidiKeyIn,    quillmere::kClassIdOscillator,   quillmere::kClassIdOutput,
    quillmere::kClassIdProduct,      quillmere::kClassIdSignalShaper, quillmere::kClassIdSum,
    quillmere::kClassIdPassThrough,  quillmere::kClassIdInput,        quillmere::kClassIdEnvFollower,
    quillmere::kClassIdPitchTracker, quillmere::kClassIdBiquad,       quillmere::kClassIdExponential,
    quillmere::kClassIdSampler,      quillmere::kClassIdNoise,        quillmere::kClassIdSmoother,
};

// A running engine with one part whose patch holds every operator class (two shapers),
// several of them with values other than their defaults, so the sheets show what the
// patch holds rather than what a new operator starts with.
class EveryOperatorPart {
public:
    EveryOperatorPart()
    {
        engine.setActive(true);
        quillmere::QMPolyPatch voice(&engine.getAttributes());
        {
            const std::vector<int64_t> ids = velmora_patch_test::PatchRig::build(
                voice, 0,
                {{kClassIds[0]}, {kClassIds[1]}, {kClassIds[2]}, {kClassIds[3]}, {kClassIds[4]}, {kClassIds[5]},
                 {kClassIds[6]}, {kClassIds[7]}, {kClassIds[8]}, {kClassIds[9]}, {kClassIds[10]}, {kClassIds[11]},
                 {kClassIds[12]}, {kClassIds[13]}, {kClassIds[14]}, {kClassIds[15]}, {kClassIds[16]},
                 {kClassIds[17]}, {quillmere::kClassIdSignalShaper}},
                {{4, 0, 7, 0}, {7, 0, 18, 0}, {18, 0, 5, 0}});
            EXPECT_EQ(ids.size(), 19u);
        }
        auto op = [&](int index) { return dynamic_cast<QMOperator*>(voice.getNode(0, index)); };
        EXPECT_EQ(op(0)->setRealParameter(0, 0.5), kDone);     // attack
        EXPECT_EQ(op(1)->setRealParameter(0, 100.0), kDone);   // constant
        EXPECT_EQ(op(3)->setIntegerParameter(0, 7), kDone);    // key transposition
        EXPECT_EQ(op(3)->setBoolParameter(1, true), kDone);    // percussive
        EXPECT_EQ(op(4)->setOptionParameter(0, 2), kDone);     // triangle
        EXPECT_EQ(op(4)->setRealParameter(1, 1.0), kDone);     // phase
        const double curve[] = {0.0, 0.25, 0.3, 0.9, 0.55, 0.1, 0.8, 0.7, 1.0, 0.5};
        EXPECT_EQ(op(7)->setBreakpointParameter(0, 5, curve), kDone);
        EXPECT_EQ(op(13)->setOptionParameter(0, 2), kDone);    // band pass
        EXPECT_EQ(op(16)->setOptionParameter(0, 1), kDone);    // brown
        EXPECT_EQ(op(16)->setBoolParameter(1, true), kDone);   // interpolate
        voice.getNode(0, 5)->setInputWeight(0, 0.5);
        quillmere::QMSmartPtr<quillmere::QMRiffPacker> tree = voice.writeLayer(0);
        std::vector<uint8_t> bytes(static_cast<size_t>(tree->getPackedSize()));
        tree->writeToBuffer(bytes.data(), true);

        uint64_t id = 0;
        EXPECT_EQ(engine.addPart(0, 0, false, &id), kDone);
        part = static_cast<int64_t>(id);
        EXPECT_EQ(engine_rig::loadAndWait(engine, part, bytes), kDone);
        withAccessor([&](QMPatchAccessorProxy& record) {
            for (int32_t i = 0; i < record.getNodeCount(); ++i) {
                int64_t node = 0;
                int32_t kind = 0;
                if (record.getNodeIdAt(i, &node) == kDone && record.getOperatorKind(node, &kind) == kDone)
                    nodesByKind[kind].push_back(node);
            }
        });
    }

    // Reads through a fresh accessor record of the part's patch, as the network view does.
    template <class Read>
    void withAccessor(Read&& read)
    {
        uint64_t proxy = 0;
        QMPatchAccessorProxy* record = nullptr;
        ASSERT_EQ(engine.getPartPatchProxyId(part, 0, &proxy), kDone);
        ASSERT_EQ(engine.acquireAccessorProxy(proxy, &record), kDone);
        read(*record);
        engine.releaseAccessorProxy(proxy);
    }

    // The shaper's curve as the accessor hands it over: the pair count, then x and y.
    std::vector<double> curveOf(int64_t node)
    {
        std::vector<double> values;
        withAccessor([&](QMPatchAccessorProxy& record) {
            int32_t count = -1;
            const void* points = nullptr;
            ASSERT_EQ(record.getBreakpointParameter(node, 0, &count, &points), kDone);
            ASSERT_GE(count, 0);
            values.resize(2 * static_cast<size_t>(count));
            if (count > 0)
                std::memcpy(values.data(), points, values.size() * sizeof(double));
        });
        return values;
    }

    // Posts a curve given as a row's transfer block (pair count, then pairs).
    void postCurve(int64_t node, const void* data, int length)
    {
        ASSERT_GE(length, 4);
        int32_t count = 0;
        std::memcpy(&count, data, 4);
        ASSERT_EQ(length, 4 + 16 * count);
        std::vector<double> values(2 * static_cast<size_t>(count));
        std::memcpy(values.data(), static_cast<const uint8_t*>(data) + 4, values.size() * sizeof(double));
        ASSERT_EQ(engine.setOperatorParameterCurve(part, node, nullptr, 0, count, values.data()), kDone);
    }

    QMRenderEngine engine;
    int64_t part = 0;
    std::map<int32_t, std::vector<int64_t>> nodesByKind;
};

std::string textOf(std::vector<char> buffer)
{
    buffer.push_back('\0');
    return std::string(buffer.data());
}

// What the engine says about one parameter of a class.
struct ParameterInfo {
    int32_t type = 0;
    std::string name;
    double min = 0.0, max = 0.0;
    bool hasAnchor = false;
    double anchor = 0.0;
    int32_t intMin = 0, intMax = 0;
    std::vector<std::string> options;
};

ParameterInfo parameterInfo(QMRenderEngine& engine, int32_t kind, int32_t j)
{
    ParameterInfo info;
    int32_t nameSize = 0;
    int32_t descriptionSize = 0;
    EXPECT_EQ(engine.getOperatorParameterInfo(kind, j, &info.type, &nameSize, &descriptionSize), kDone);
    std::vector<char> name(static_cast<size_t>(std::max(nameSize, 1)), '\0');
    EXPECT_EQ(engine.getOperatorParameterName(kind, j, name.data(), 0), kDone);
    info.name = textOf(name);
    if (info.type == quillmere::kParameterReal)
        engine.getOperatorParameterRealRange(kind, j, &info.min, &info.max, &info.hasAnchor, &info.anchor);
    if (info.type == quillmere::kParameterInteger)
        engine.getOperatorParameterIntRange(kind, j, &info.intMin, &info.intMax);
    if (info.type == quillmere::kParameterOption) {
        int32_t count = 0;
        EXPECT_EQ(engine.getOperatorOptionCount(kind, j, &count), kDone);
        for (int32_t o = 0; o < count; ++o) {
            int32_t length = 0;
            EXPECT_EQ(engine.getOperatorOptionName(kind, j, o, nullptr, &length), kDone);
            std::vector<char> text(static_cast<size_t>(std::max(length, 1)), '\0');
            EXPECT_EQ(engine.getOperatorOptionName(kind, j, o, text.data(), &length), kDone);
            info.options.push_back(textOf(text));
        }
    }
    return info;
}

// The node sheet as the network view builds it: the class's short name as its title, the
// pin shown, one row per parameter by its value type with the part's current value, sized
// to its preferred bounds plus (15, 5).
std::unique_ptr<Sheet> buildNodeSheet(QMRenderEngine& engine, QMPatchAccessorProxy& record, int64_t node,
                                      int32_t kind, QMAppPersistentProps* props)
{
    auto sheet = std::make_unique<Sheet>(props);
    sheet->getStayPutButton().setVisible(true);
    // A colour per class, for the pictures.
    const Colour colour = Colour::fromHSV(static_cast<float>(kind - 2) / 18.0f, 0.35f, 0.8f, 1.0f);
    sheet->setColours(colour, colour.brighter(0.4f), sheet->findColour(quillmere::highlightEdgeColourId));
    int32_t shortSize = 0;
    int32_t descriptionSize = 0;
    EXPECT_EQ(engine.getOperatorNameSizes(kind, &shortSize, &descriptionSize), kDone);
    std::vector<char> shortName(static_cast<size_t>(shortSize), '\0');
    std::vector<char> description(static_cast<size_t>(descriptionSize), '\0');
    EXPECT_EQ(engine.getOperatorNames(kind, shortName.data(), description.data()), kDone);
    sheet->setHelpName("QMPatchDisplayComponent_" + juce::String(textOf(shortName)));
    sheet->setDescription(textOf(shortName));

    int32_t count = 0;
    EXPECT_EQ(engine.getOperatorParameterCount(kind, &count), kDone);
    for (int32_t j = 0; j < count; ++j) {
        const ParameterInfo info = parameterInfo(engine, kind, j);
        const juce::String name(info.name);
        switch (info.type) {
        case quillmere::kParameterReal: {
            double value = 0.0;
            EXPECT_EQ(record.getRealParameter(node, j, &value), kDone);
            const QMFRange range(info.min, info.max);
            if (info.hasAnchor)
                sheet->addSkewedSliderRow(name, range, value, info.anchor);
            else
                sheet->addDoubleSliderRow(name, range, value);
            break;
        }
        case quillmere::kParameterInteger: {
            int32_t value = 0;
            EXPECT_EQ(record.getIntegerParameter(node, j, &value), kDone);
            sheet->addIntSliderRow(name, QMIRange(info.intMin, info.intMax, false), value);
            break;
        }
        case quillmere::kParameterOption: {
            int32_t value = 0;
            EXPECT_EQ(record.getOptionParameter(node, j, &value), kDone);
            QMVector<juce::String> items;
            for (const std::string& option : info.options)
                items.add(juce::String(option));
            sheet->addChoiceRow(name, items, value);
            break;
        }
        case quillmere::kParameterBool: {
            bool value = false;
            EXPECT_EQ(record.getBoolParameter(node, j, &value), kDone);
            sheet->addToggleRow(name, value);
            break;
        }
        case quillmere::kParameterData: {
            // The accessor counts bytes; the row counts values.
            int32_t bytes = 0;
            const void* data = nullptr;
            EXPECT_EQ(record.getDataParameter(node, j, &bytes, &data), kDone);
            sheet->addSliderArrayRow(name, bytes / 8, static_cast<const double*>(data));
            break;
        }
        case quillmere::kParameterBreakpoints: {
            int32_t pairs = 0;
            const void* points = nullptr;
            EXPECT_EQ(record.getBreakpointParameter(node, j, &pairs, &points), kDone);
            sheet->addBreakpointRow(name, pairs, static_cast<const double*>(points));
            break;
        }
        default:
            break;
        }
    }
    const juce::Rectangle<int> preferred = sheet->getPreferredBounds();
    sheet->setSize(preferred.getWidth() + 15, preferred.getHeight() + 5);
    return sheet;
}

class OperatorSheets : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(&laf);
        props = std::make_unique<QMAppPersistentProps>("QuillMere_Velmora_free_1", "QuillMere_Velmora_free_1");
        props->setBoolValue("show_help_buttons", true);
    }
    void TearDown() override
    {
        juce::Desktop::setMousePosition(pointerParking());
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMLookAndFeel laf;
    std::unique_ptr<QMAppPersistentProps> props;
};

// A ground of the network view's colour around one sheet.
class Ground : public juce::Component {
public:
    static constexpr juce::uint32 kColour = 0xFF303438;
    explicit Ground(Sheet& sheet)
    {
        setSize(sheet.getWidth() + 20, sheet.getHeight() + 20);
        sheet.setTopLeftPosition(10, 10);
        addAndMakeVisible(sheet);
    }
    void paint(juce::Graphics& g) override { g.fillAll(Colour(kColour)); }
};

TEST_F(OperatorSheets, EveryClassListRendersAsASheetOfItsParameters)
{
    EveryOperatorPart rig;
    // The kinds the sheet's value-type rows were seen with, over all classes.
    std::map<int32_t, int> rowsByType;
    int skewedRows = 0;
    for (int32_t kind = 2; kind <= 19; ++kind) {
        ASSERT_FALSE(rig.nodesByKind[kind].empty()) << "no node of kind " << kind;
        const int64_t node = rig.nodesByKind[kind].front();
        std::unique_ptr<Sheet> sheet;
        rig.withAccessor([&](QMPatchAccessorProxy& record) {
            sheet = buildNodeSheet(rig.engine, record, node, kind, props.get());
        });
        ASSERT_NE(sheet, nullptr);
        int32_t shortSize = 0;
        int32_t descriptionSize = 0;
        rig.engine.getOperatorNameSizes(kind, &shortSize, &descriptionSize);
        std::vector<char> shortName(static_cast<size_t>(shortSize)), description(static_cast<size_t>(descriptionSize));
        rig.engine.getOperatorNames(kind, shortName.data(), description.data());
        const std::string className = textOf(shortName);
        SCOPED_TRACE(className);

        // Row by row against the engine's own answers about the class and the node.
        int32_t count = 0;
        ASSERT_EQ(rig.engine.getOperatorParameterCount(kind, &count), kDone);
        ASSERT_EQ(sheet->getRowCount(), count);
        rig.withAccessor([&](QMPatchAccessorProxy& record) {
            for (int32_t j = 0; j < count; ++j) {
                SCOPED_TRACE(j);
                const ParameterInfo info = parameterInfo(rig.engine, kind, j);
                const auto* row = sheet->getRow(j);
                EXPECT_EQ(row->getNameLabel()->getText().toStdString(), info.name);
                ++rowsByType[info.type];
                switch (info.type) {
                case quillmere::kParameterReal: {
                    ASSERT_NE(row->getRealSlider(), nullptr);
                    double value = -1.0;
                    record.getRealParameter(node, j, &value);
                    EXPECT_EQ(sheet->getDoubleValue(j), value);
                    EXPECT_EQ(row->getRealSlider()->getMinimum(), info.min);
                    EXPECT_EQ(row->getRealSlider()->getMaximum(), info.max);
                    // Every anchor of the classes sits at its range start.
                    EXPECT_EQ(row->getRealSlider()->getSkewFactor(), info.hasAnchor ? 0.5 : 1.0);
                    skewedRows += info.hasAnchor;
                    break;
                }
                case quillmere::kParameterInteger: {
                    ASSERT_NE(row->getIntSlider(), nullptr);
                    int32_t value = -99;
                    record.getIntegerParameter(node, j, &value);
                    EXPECT_EQ(sheet->getIntValue(j), value);
                    EXPECT_EQ(row->getIntSlider()->getMinimum(), info.intMin);
                    EXPECT_EQ(row->getIntSlider()->getMaximum(), info.intMax);
                    break;
                }
                case quillmere::kParameterOption: {
                    ASSERT_NE(row->getChoiceBox(), nullptr);
                    int32_t value = -99;
                    record.getOptionParameter(node, j, &value);
                    EXPECT_EQ(sheet->getChoiceIndex(j), value);
                    ASSERT_EQ(row->getChoiceBox()->getNumItems(), static_cast<int>(info.options.size()));
                    for (size_t o = 0; o < info.options.size(); ++o) {
                        EXPECT_EQ(row->getChoiceBox()->getItemText(static_cast<int>(o)).toStdString(), info.options[o]);
                        EXPECT_EQ(row->getChoiceBox()->getItemId(static_cast<int>(o)), static_cast<int>(o) + 1);
                    }
                    break;
                }
                case quillmere::kParameterBool: {
                    ASSERT_NE(row->getToggle(), nullptr);
                    bool value = false;
                    record.getBoolParameter(node, j, &value);
                    EXPECT_EQ(sheet->getToggleValue(j), value);
                    break;
                }
                case quillmere::kParameterBreakpoints: {
                    ASSERT_NE(dynamic_cast<QMBreakpointEditor*>(row->getDataEditor()), nullptr);
                    int32_t pairs = 0;
                    const void* points = nullptr;
                    record.getBreakpointParameter(node, j, &pairs, &points);
                    std::vector<double> values(2 * static_cast<size_t>(pairs));
                    std::memcpy(values.data(), points, values.size() * sizeof(double));
                    int length = 0;
                    const void* data = sheet->getDataValues(j, &length);
                    EXPECT_EQ(bytesOf(data, length), block(pairs, values));
                    break;
                }
                default:
                    ADD_FAILURE() << "a parameter type without a row: " << info.type;
                }
            }
        });

        // The sheet as it shows, on the view's ground.
        Ground ground(*sheet);
        TestWindow window(ground, ground.getWidth(), ground.getHeight());
        sheet->lookAndFeelChanged();
        sheet->setVisible(true);
        settle();
        const juce::Image shot = snapshot(ground, juce::String(kind) + " " + juce::String(className));
        EXPECT_TRUE(pixelNear(shot, 10, 10, Colour(Ground::kColour))) << "the rounded corner";
        // The title band in the class's brighter colour, right of the title, left of the
        // buttons.
        const Colour header = Colour::fromHSV(static_cast<float>(kind - 2) / 18.0f, 0.35f, 0.8f, 1.0f).brighter(0.4f);
        EXPECT_TRUE(pixelNear(shot, 10 + sheet->getWidth() - 60, 10 + 26, header, 2));
        EXPECT_TRUE(sheet->getHelpButton().isVisible());
        EXPECT_TRUE(sheet->getStayPutButton().isVisible());
        // Every row is drawn inside the sheet: its editor within the sheet's width.
        for (int j = 0; j < sheet->getRowCount(); ++j) {
            const auto bounds = sheet->getRow(j)->getEditor()->getBounds();
            EXPECT_LE(bounds.getRight(), sheet->getWidth()) << "row " << j;
        }
        EXPECT_GT(distinctColours(shot), count > 0 ? 40 : 10);
        ground.removeChildComponent(sheet.get());
    }
    // The operator classes give six of the row kinds: real sliders, skewed ones (the
    // classes with an anchor), integer sliders, choices, toggles and the breakpoint curve.
    // No class has a data parameter, so slider-array rows come from callers of their own.
    EXPECT_GT(rowsByType[quillmere::kParameterReal], 0);
    EXPECT_EQ(skewedRows, 3);
    EXPECT_GT(rowsByType[quillmere::kParameterInteger], 0);
    EXPECT_GT(rowsByType[quillmere::kParameterOption], 0);
    EXPECT_GT(rowsByType[quillmere::kParameterBool], 0);
    EXPECT_EQ(rowsByType[quillmere::kParameterBreakpoints], 1);
    EXPECT_EQ(rowsByType[quillmere::kParameterData], 0);
}

// ---------------------------------------------------------------------------------------
// A 16-point curve through a breakpoint row

// Records the row's reports.
struct Reports {
    static void record(void* context, int flag, int row, int, int, int, int)
    {
        static_cast<Reports*>(context)->calls.push_back({flag, row});
    }
    std::vector<std::pair<int, int>> calls;
};

TEST_F(OperatorSheets, ASixteenPointCurveGoesThroughABreakpointRowAndBackWhole)
{
    EveryOperatorPart rig;
    const int32_t shaperKind = QMRenderEngine::operatorTypeFromClassId(quillmere::kClassIdSignalShaper);
    ASSERT_EQ(rig.nodesByKind[shaperKind].size(), 2u);
    const int64_t shaper = rig.nodesByKind[shaperKind][0];
    const int64_t marker = rig.nodesByKind[shaperKind][1];

    // 16 points, x evenly from 0 to 1, y zigzagging.
    std::vector<double> sixteen;
    for (int i = 0; i < 16; ++i) {
        sixteen.push_back(i / 15.0);
        sixteen.push_back(0.5 + (i % 2 == 0 ? -0.3 : 0.3) * (1.0 - i / 20.0));
    }
    const std::vector<uint8_t> posted = block(16, sixteen);
    rig.postCurve(shaper, posted.data(), static_cast<int>(posted.size()));
    std::vector<double> stored;
    ASSERT_TRUE(waitUntil([&] {
        stored = rig.curveOf(shaper);
        return stored.size() == 32;
    }));
    // The shaper keeps coordinates in steps of 1/32767.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_NEAR(stored[i], sixteen[i], 1.0 / 32767) << i;

    // The row is given what the accessor gives: the pair count and the pairs.
    std::unique_ptr<Sheet> sheet;
    rig.withAccessor([&](QMPatchAccessorProxy& record) {
        sheet = buildNodeSheet(rig.engine, record, shaper, shaperKind, props.get());
    });
    ASSERT_EQ(sheet->getRowCount(), 1);
    auto& editor = dynamic_cast<QMBreakpointEditor&>(*sheet->getRow(0)->getDataEditor());
    ASSERT_EQ(editor.getPoints().count(), 16);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(editor.getPoints()[i].x, stored[2 * static_cast<size_t>(i)]) << i;
        EXPECT_EQ(editor.getPoints()[i].y, stored[2 * static_cast<size_t>(i) + 1]) << i;
    }
    int length = 0;
    const void* data = sheet->getDataValues(0, &length);
    const std::vector<uint8_t> expected = block(16, stored);
    ASSERT_EQ(length, 4 + 16 * 16);
    EXPECT_EQ(bytesOf(data, length), expected);

    // Written back unchanged: once the marker curve posted after it shows, the shaper
    // holds exactly the curve it had.
    rig.postCurve(shaper, data, length);
    const std::vector<uint8_t> markerCurve = block(3, {0.0, 1.0, 0.5, 0.0, 1.0, 1.0});
    rig.postCurve(marker, markerCurve.data(), static_cast<int>(markerCurve.size()));
    ASSERT_TRUE(waitUntil([&] { return rig.curveOf(marker).size() == 6; }));
    EXPECT_EQ(rig.curveOf(shaper), stored);

    // An edit in the row: point 5 dragged down with the mouse; the report hands the whole
    // curve to the shaper.
    Reports reports;
    sheet->setChangeCallback(&Reports::record, &reports, 0, 0);
    Ground ground(*sheet);
    TestWindow window(ground, ground.getWidth(), ground.getHeight());
    moveToQuietCorner(window);
    sheet->setVisible(true);
    settle();
    reports.calls.clear();
    const int w = editor.getWidth();
    const int h = editor.getHeight();
    const juce::Point<int> from(juce::roundToInt(stored[10] * w), juce::roundToInt((1.0 - stored[11]) * h));
    const juce::Point<int> to(from.x, h - 10);
    // With the real pointer and button: press, moves and release reach the editor in the
    // order they were made. A made-up press could be handled before the real pointer's own
    // move onto the point, which then dragged the point back to where the press began.
    Mouse::realDrag(editor, from, editor, to, 4);
    ASSERT_TRUE(waitUntil([&] { return !reports.calls.empty(); }));
    settle();
    for (const auto& call : reports.calls)
        EXPECT_EQ(call, std::make_pair(0, 0));
    ASSERT_EQ(editor.getPoints().count(), 16);
    const double editedY = editor.getPoints()[5].y;
    EXPECT_NEAR(editedY, 10.0 / h, 1e-9);
    data = sheet->getDataValues(0, &length);
    ASSERT_EQ(length, 4 + 16 * 16);
    rig.postCurve(shaper, data, length);
    std::vector<double> edited;
    ASSERT_TRUE(waitUntil([&] {
        edited = rig.curveOf(shaper);
        return edited.size() == 32 && std::abs(edited[11] - editedY) < 1.0 / 32767;
    }));
    // The dragged point follows the mouse across too; every other coordinate is as it was.
    EXPECT_EQ(editor.getPoints()[5].x, static_cast<double>(from.x) / w);
    EXPECT_NEAR(edited[10], static_cast<double>(from.x) / w, 1.0 / 32767);
    for (size_t i = 0; i < 32; ++i) {
        if (i != 10 && i != 11) {
            EXPECT_EQ(edited[i], stored[i]) << i;
        }
    }
    snapshot(ground, "edited");
}

// ---------------------------------------------------------------------------------------
// Slider-array rows

TEST_F(OperatorSheets, ASliderArrayRowHandsBackExactlyTheValuesItWasGiven)
{
    Sheet sheet(props.get());
    // Counts below, at and above the 16 sliders a fixed array would have had.
    const int counts[] = {0, 1, 5, 16, 20, 33};
    std::vector<std::vector<double>> given;
    for (int count : counts) {
        std::vector<double> values;
        for (int i = 0; i < count; ++i)
            values.push_back(std::fmod(0.137 * (i + 1) + 0.05 * count, 1.0));
        given.push_back(values);
        sheet.addSliderArrayRow("Values " + juce::String(count), count, values.data());
    }
    sheet.setDescription("Slider arrays");
    // Tall enough for every row without scrolling: six rows of 120, 2 apart.
    sheet.setSize(420, 780);
    Ground ground(sheet);
    TestWindow window(ground, ground.getWidth(), ground.getHeight());
    settle();
    snapshot(ground, "arrays");

    for (size_t r = 0; r < given.size(); ++r) {
        const int count = counts[r];
        SCOPED_TRACE(count);
        auto& array = dynamic_cast<QMSliderArray&>(*sheet.getRow(static_cast<int>(r))->getDataEditor());
        EXPECT_EQ(array.getSliderCount(), count);
        int length = 0;
        const void* data = sheet.getDataValues(static_cast<int>(r), &length);
        EXPECT_EQ(bytesOf(data, length), block(count, given[r]));
    }

    // The last value of the 20 set with the mouse: 20 values come back, only the last one
    // changed.
    const int row = 4;
    auto& array = dynamic_cast<QMSliderArray&>(*sheet.getRow(row)->getDataEditor());
    const float column = static_cast<float>(array.getWidth()) / 20.0f;
    const int x = juce::roundToInt(19.5f * column);
    Mouse::dragFromTo(array, {x, 50}, {x, array.getHeight()}, 4);
    settle();
    std::vector<double> expected = given[row];
    expected[19] = 0.0;
    int length = 0;
    const void* data = sheet.getDataValues(row, &length);
    EXPECT_EQ(bytesOf(data, length), block(20, expected));
    snapshot(ground, "edited");
}

} // namespace
