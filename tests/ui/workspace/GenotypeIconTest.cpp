// The genotype icon and its info bubble: stripes and frame drawn from the icon's own copy of
// the fingerprint in every rating state (colours worked out by hand), the bubble's texts,
// hover and Ctrl-hover auditions, and the icon menu: what it offers in each state, and a
// delete from it that is one undoable step like every other delete.
#include <cmath>

#include "PopulationRig.h"
#include "ui/workspace/QMGenotypeIconComponent.h"
#include "ui/workspace/QMGenotypeInfoBubble.h"

namespace {

using namespace velmora_workspace_test;
using velmora_ui_test::Mouse;
using velmora_ui_test::pixelNear;
using velmora_ui_test::pump;
using velmora_ui_test::snapshot;
using velmora_ui_test::waitUntil;

using GenotypeIcon = DisplayFixture;

constexpr int kIconWidth = 20;
constexpr int kIconHeight = 128; // one fingerprint value per row

// Values 0, 300, 600, 900 ... (remainders 0, 45, 90, 135 ... by 255) in the first rows,
// and a negative one further down, as the engine's fingerprints can hold.
QMGenotypeIconComponent::Fingerprint testFingerprint()
{
    QMGenotypeIconComponent::Fingerprint print{};
    for (int i = 0; i < QMGenotypeIconComponent::kFingerprintSize; ++i)
        print[static_cast<size_t>(i)] = i < 100 ? i * 300 : -100;
    return print;
}

// The items of a menu as (id, enabled) in order.
std::vector<std::pair<int, bool>> itemsOf(const juce::PopupMenu& menu)
{
    std::vector<std::pair<int, bool>> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const juce::PopupMenu::Item& item = it.getItem();
        if (!item.isSeparator)
            items.emplace_back(item.itemID, item.isEnabled);
    }
    return items;
}

TEST_F(GenotypeIcon, StripesAndFrameShowTheRatingFromTheIconsOwnFingerprint)
{
    struct Row {
        const char* name;
        double fitness;
        bool marker;
        // Expected colours of rows 2, 3 and 101 and of the frame, worked out by hand:
        // unrated, shade 0.25: base 63, value = remainder x 0.75 + 63 (row 2: 90 -> 130,
        // row 3: 135 -> 164, row 101: -100 -> below 0 -> 0), grey, or yellow with the
        // marker; rated 0.5: base 127, value = remainder x 0.5 + 127 (172, 194, 77), green
        // only; rated 1: 255 throughout; 1.5 (from a file): base 382, value wraps past a byte
        // (row 2: 90 x -0.5 + 382 = 337 -> 81; row 3: 314 -> 58; row 101: 432 -> 176).
        juce::uint32 row2;
        juce::uint32 row3;
        juce::uint32 row101;
        juce::uint32 frame;
    };
    const Row rows[] = {
        {"unrated", 0.0, false, 0xFF828282, 0xFFA4A4A4, 0xFF000000, 0xFF0000FF},
        {"exactly 0.001 is unrated", static_cast<double>(0.001f), false, 0xFF828282, 0xFFA4A4A4, 0xFF000000,
         0xFF0000FF},
        {"marked", 0.0, true, 0xFF828200, 0xFFA4A400, 0xFF000000, 0xFF0000FF},
        {"half", 0.5, false, 0xFF00AC00, 0xFF00C200, 0xFF004D00, 0xFF00C000},
        {"half and marked", 0.5, true, 0xFF00AC00, 0xFF00C200, 0xFF004D00, 0xFF00C000},
        {"full", 1.0, false, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00, 0xFF00FF00},
        {"above one", 1.5, false, 0xFF005100, 0xFF003A00, 0xFF00B000, 0xFF00FF00},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMGenotypeIconComponent icon(&display(), testFingerprint(), 7, 12);
        icon.setBounds(0, 0, kIconWidth, kIconHeight);
        icon.setFitness(row.fitness);
        icon.setMarker(row.marker);
        const juce::Image shot = snapshot(icon, row.name);
        const int x = kIconWidth / 2;
        EXPECT_TRUE(pixelNear(shot, x, 2, juce::Colour(row.row2), 0));
        EXPECT_TRUE(pixelNear(shot, x, 3, juce::Colour(row.row3), 0));
        EXPECT_TRUE(pixelNear(shot, x, 101, juce::Colour(row.row101), 0));
        // The frame, two pixels wide on every side.
        for (const juce::Point<int> at : {juce::Point<int>(0, 50), juce::Point<int>(1, 50),
                                          juce::Point<int>(kIconWidth - 1, 50), juce::Point<int>(x, kIconHeight - 2),
                                          juce::Point<int>(x, 0)})
            EXPECT_TRUE(pixelNear(shot, at.x, at.y, juce::Colour(row.frame), 0)) << at.toString();
        EXPECT_EQ(shot.getPixelAt(2, 50), shot.getPixelAt(x, 50)) << "the frame is two pixels wide";
    }
}

TEST_F(GenotypeIcon, AnIconKeepsItsPictureWhenItsMemberIsGone)
{
    fill(2);
    QMGenotypeIconComponent* icon = display().getIconAt(0);
    QMGenotypeIconComponent::Fingerprint engine{};
    ASSERT_EQ(rig.evolution->getGenotypeFingerprint(rig.population, icon->getGenotypeId(), engine.data()), kStatusDone);
    EXPECT_EQ(icon->getFingerprint(), engine) << "copied when the icon was made";
    int32_t genes = 0;
    ASSERT_EQ(rig.evolution->getGenotypeGeneCount(rig.population, icon->getGenotypeId(), &genes), kStatusDone);
    EXPECT_EQ(icon->getGeneCount(), genes);

    // A copy of it, painted before and after its member leaves the population: the same.
    QMGenotypeIconComponent copy(&display(), icon->getFingerprint(), icon->getGenotypeId(), icon->getGeneCount());
    copy.setBounds(0, 0, kIconWidth, kIconHeight);
    const juce::Image before = copy.createComponentSnapshot(copy.getLocalBounds());
    ASSERT_EQ(rig.evolution->removeGenotype(rig.population, icon->getGenotypeId()), kStatusDone);
    const juce::Image after = copy.createComponentSnapshot(copy.getLocalBounds());
    for (int y = 0; y < kIconHeight; ++y)
        ASSERT_EQ(before.getPixelAt(kIconWidth / 2, y), after.getPixelAt(kIconWidth / 2, y)) << y;
    ASSERT_TRUE(waitUntil([&] { return display().getIconCount() == 1; }));
}

TEST_F(GenotypeIcon, TheBubbleTellsFitnessInTenthsAndTheGeneCount)
{
    QMGenotypeInfoBubble bubble;
    int width = 0;
    int height = 0;
    bubble.getContentSize(width, height);
    EXPECT_EQ(width, 120);
    EXPECT_EQ(height, 60);
    struct Row {
        double fitness;
        int genes;
        const char* fitnessText;
        const char* geneText;
    };
    const Row rows[] = {{0.75, 12, "Fitness: 7/10", "Gene Count: 12"},
                        {0.0, 100, "Fitness: 0/10", "Gene Count: 100"},
                        {1.0, 5, "Fitness: 10/10", "Gene Count: 5"},
                        {0.99, 1, "Fitness: 9/10", "Gene Count: 1"}};
    for (const Row& row : rows) {
        bubble.setInfo(row.fitness, row.genes);
        EXPECT_EQ(bubble.getFitnessText(), juce::String(row.fitnessText));
        EXPECT_EQ(bubble.getGeneCountText(), juce::String(row.geneText));
    }

    // Over an icon: the bubble shows that icon's values next to it.
    fill(3);
    QMPopulationDisplayComponent& d = display();
    rate(1, 0.75);
    QMGenotypeIconComponent& icon = *d.getIconAt(1);
    Mouse::hover(icon, icon.getLocalBounds().getCentre());
    ASSERT_TRUE(waitUntil([&] { return d.getInfoBubble().isVisible(); }));
    EXPECT_EQ(d.getInfoBubble().getFitnessText(), "Fitness: 7/10");
    EXPECT_EQ(d.getInfoBubble().getGeneCountText(), "Gene Count: " + juce::String(icon.getGeneCount()));
    EXPECT_FALSE(d.getInfoBubble().getBounds().intersects(icon.getBounds())) << "beside the icon, not over it";
    EXPECT_EQ(d.getAuditionedIcon(), nullptr) << "no audition without Ctrl";
    pump(30);
    snapshot(*panel, "bubble");
    // A key hides it.
    velmora_ui_test::Keys::press(d, juce::KeyPress('.', juce::ModifierKeys(), '.'));
    EXPECT_FALSE(d.getInfoBubble().isVisible());
}

TEST_F(GenotypeIcon, MovingOverIconsWithCtrlHeldAuditionsOneAfterTheOther)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);
    QMGenotypeIconComponent& first = *d.getIconAt(0);
    QMGenotypeIconComponent& second = *d.getIconAt(1);
    const juce::Point<int> background(d.getWidth() / 2, d.getHeight() / 2);
    Mouse::move(d, background, ctrl);
    Mouse::move(first, first.getLocalBounds().getCentre(), ctrl);
    ASSERT_TRUE(waitUntil([&] { return d.getAuditionedIcon() == &first; }));
    EXPECT_EQ(d.getAuditionIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return rig.patchLoaded(d.getAuditionPartId()); }));
    Mouse::move(second, second.getLocalBounds().getCentre(), ctrl);
    ASSERT_TRUE(waitUntil([&] { return d.getAuditionedIcon() == &second; }));
    EXPECT_EQ(d.getAuditionIndex(), 1);
    // Leaving for the background with Ctrl held stops the audition.
    Mouse::move(d, background, ctrl);
    ASSERT_TRUE(waitUntil([&] { return d.getAuditionedIcon() == nullptr; }));
    EXPECT_FALSE(d.getInfoBubble().isVisible());
    // Without Ctrl the audition stays when the mouse leaves.
    Mouse::move(first, first.getLocalBounds().getCentre(), ctrl);
    ASSERT_TRUE(waitUntil([&] { return d.getAuditionedIcon() == &first; }));
    Mouse::move(d, background);
    pump(20);
    EXPECT_EQ(d.getAuditionedIcon(), &first);
}

TEST_F(GenotypeIcon, TheIconMenuOffersWhatTheStateAllows)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    QMGenotypeIconComponent& icon = *d.getIconAt(2);
    using Items = std::vector<std::pair<int, bool>>;

    dialogs.thenMenuItem(0);
    Mouse::rightClick(icon, icon.getLocalBounds().getCentre());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    EXPECT_EQ(dialogs.requests[0].kind, QMDialogs::Request::Kind::menu);
    EXPECT_EQ(itemsOf(dialogs.requests[0].menu), (Items{{1, false}, {2, false}, {3, false}, {4, false}}))
        << "not selected: every item disabled";
    juce::StringArray names;
    for (juce::PopupMenu::MenuItemIterator it(dialogs.requests[0].menu); it.next();)
        names.add(it.getItem().text);
    EXPECT_EQ(names, juce::StringArray({"save selection as patches", "cut", "copy", "delete"}));
    EXPECT_FALSE(icon.isSelected()) << "a right press does not select";

    icon.setSelected(true);
    EXPECT_EQ(itemsOf(icon.buildMenu()), (Items{{1, true}, {2, true}, {3, true}, {4, true}}));

    rate(0, 0.8);
    rig.evaluator.holdAfter(0);
    ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, 4), kStatusDone);
    ASSERT_TRUE(d.startBreeding());
    QMGenotypeIconComponent& parent = *d.getIconAt(0);
    parent.setSelected(true);
    EXPECT_EQ(itemsOf(parent.buildMenu()), (Items{{1, true}, {2, false}, {3, true}, {4, false}}))
        << "breeding: no cut, no delete";
    rig.evaluator.open();
    ASSERT_TRUE(waitUntil([&] { return !d.isBreeding(); }));
}

// Mend: the menu's delete removes only this icon's member, as one "delete" step that undo
// takes back into the same slot with its fitness and marker.
TEST_F(GenotypeIcon, DeletingFromTheIconMenuIsOneUndoableStep)
{
    fill(4);
    QMPopulationDisplayComponent& d = display();
    rate(1, 0.3);
    rate(2, 0.6);
    d.setMarkerAt(2, true);
    d.getIconAt(1)->setSelected(true);
    d.getIconAt(2)->setSelected(true);
    const int64_t id = d.getIconAt(2)->getGenotypeId();
    const Bytes genes = rig.genotypeBytes(id);

    // The choice comes after the click, as a menu's does.
    dialogs.holdAnswers(true);
    QMGenotypeIconComponent& icon = *d.getIconAt(2);
    Mouse::rightClick(icon, icon.getLocalBounds().getCentre());
    ASSERT_EQ(dialogs.requests.size(), 1u);
    QMDialogs::Answer choice;
    choice.button = QMGenotypeIconComponent::deleteItem;
    dialogs.answerPending(choice);
    ASSERT_TRUE(waitUntil([&] { return d.getIconAt(2) == nullptr; }));
    EXPECT_NE(d.getIconAt(1), nullptr) << "only the icon's own member goes";
    EXPECT_EQ(rig.memberCount(), 3);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 1);
    EXPECT_STREQ(d.getUndoManager()->getUndoLabel()->getChars(), "Undo delete");
    EXPECT_GE(panel->historyMessages, 1);

    velmora_ui_test::Keys::press(d, juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    ASSERT_NE(d.getIconAt(2), nullptr);
    EXPECT_EQ(rig.genotypeBytes(d.getIconAt(2)->getGenotypeId()), genes);
    EXPECT_NEAR(d.getFitnessAt(2), 0.6, 1e-12);
    EXPECT_TRUE(d.getIconAt(2)->getMarker());
    EXPECT_EQ(rig.memberCount(), 4);
}

// Copy from the icon menu and paste with the keys: the pasted genotypes take the first
// empty slots with their fitness; the paste is one step.
TEST_F(GenotypeIcon, CopyAndPasteCarryGenotypesAndFitness)
{
    fill(3);
    QMPopulationDisplayComponent& d = display();
    rate(0, 0.4);
    d.getIconAt(0)->setSelected(true);
    const Bytes genes = rig.genotypeBytes(d.getIconAt(0)->getGenotypeId());
    dialogs.thenMenuItem(QMGenotypeIconComponent::copyItem);
    QMGenotypeIconComponent& icon = *d.getIconAt(0);
    Mouse::rightClick(icon, icon.getLocalBounds().getCentre());
    pump(10);
    d.removeGenotypeAt(1);
    d.deselectAll();

    velmora_ui_test::Keys::press(d, juce::KeyPress('v', juce::ModifierKeys::ctrlModifier, 0));
    ASSERT_NE(d.getIconAt(1), nullptr) << "the first empty slot";
    EXPECT_EQ(rig.genotypeBytes(d.getIconAt(1)->getGenotypeId()), genes);
    EXPECT_NEAR(d.getFitnessAt(1), 0.4, 1e-12);
    EXPECT_EQ(d.getUndoManager()->getUndoCount(), 1);
    velmora_ui_test::Keys::press(d, juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(d.getIconAt(1), nullptr);
    EXPECT_EQ(rig.memberCount(), 2);
}

} // namespace
