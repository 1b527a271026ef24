#pragma once
// Shared set-up of the breeding control panel tests: population windows as the workspace
// makes them (a QMDocumentWindow whose content is the panel, the panel attached to the
// rig's engines), an owner that asks a window's panel before it deletes the window when
// the close button is pressed, and the steps a person takes (fill from the seed, rate with
// the keys, breed with the button).

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "PopulationRig.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationFile.h"

namespace velmora_workspace_test {

// One population window: the panel (not owned by the window) and its window.
struct PopulationWindow {
    std::unique_ptr<QMPopulationControlComponent> panel;
    std::unique_ptr<QMDocumentWindow> window;
    int64_t population = 0;
};

// Owns the population windows as the workspace does. A window whose close button was
// pressed (16419) is asked about through its panel; it is deleted (window first, then the
// panel, which takes its population out of the engine) when the panel agrees, and kept
// open otherwise.
class WindowOwner : public juce::Component {
public:
    ~WindowOwner() override { closeAll(); }

    // panel: one made by the caller (of a class of its own), or null for a plain one.
    PopulationWindow& open(QMAppPersistentProps& settings, QMRenderEngine& render, QMEvolutionEngine& evolution,
                           int64_t population, juce::Point<int> at,
                           std::unique_ptr<QMPopulationControlComponent> panel = nullptr)
    {
        auto record = std::make_unique<PopulationWindow>();
        record->population = population;
        record->panel = panel != nullptr ? std::move(panel) : std::make_unique<QMPopulationControlComponent>(&settings);
        record->panel->setBounds(0, 0, 500, 400);
        record->window = std::make_unique<QMDocumentWindow>("Genotype Popluation", this);
        record->window->setContentNonOwned(record->panel.get(), true);
        record->window->setTopLeftPosition(at);
        record->panel->attachPopulation(&render, &evolution, population);
        record->window->setVisible(true);
        record->window->toFront(true);
        windows.push_back(std::move(record));
        PopulationWindow& made = *windows.back();
        velmora_ui_test::waitUntil([&made] { return made.window->getPeer() != nullptr && made.window->isShowing(); });
        // The initial slider values reach the population.
        velmora_ui_test::pump(30);
        return made;
    }

    void handleCommandMessage(int commandId) override
    {
        if (commandId != QMDocumentWindow::kOwnerClosingMessage)
            return;
        ++closeRequests;
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            PopulationWindow* record = it->get();
            if (!record->window->isClosed() || asking(record))
                continue;
            beingAsked.push_back(record);
            juce::Component::SafePointer<WindowOwner> self(this);
            record->panel->userTriedToCloseWindow([self, record](bool close) {
                if (self == nullptr)
                    return;
                self->answers.push_back(close);
                self->beingAsked.erase(std::remove(self->beingAsked.begin(), self->beingAsked.end(), record),
                                       self->beingAsked.end());
                if (close)
                    self->remove(record);
                else
                    record->window->keepOpen();
            });
        }
    }

    bool holds(const PopulationWindow* record) const
    {
        return std::any_of(windows.begin(), windows.end(),
                           [record](const std::unique_ptr<PopulationWindow>& w) { return w.get() == record; });
    }

    void remove(PopulationWindow* record)
    {
        for (auto it = windows.begin(); it != windows.end(); ++it) {
            if (it->get() != record)
                continue;
            (*it)->window.reset();
            (*it)->panel.reset();
            windows.erase(it);
            return;
        }
    }

    void closeAll()
    {
        while (!windows.empty())
            remove(windows.back().get());
    }

    std::vector<std::unique_ptr<PopulationWindow>> windows;
    std::vector<bool> answers;
    int closeRequests = 0;

private:
    bool asking(const PopulationWindow* record) const
    {
        return std::find(beingAsked.begin(), beingAsked.end(), record) != beingAsked.end();
    }
    std::vector<PopulationWindow*> beingAsked;
};

// A population window on the rig's engines, the interface's look-and-feel, every dialog
// answered by a script, and a folder for population files.
class PanelFixture : public ::testing::Test {
protected:
    static constexpr juce::Point<int> kPointerParking{1275, 1019};

    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        // The real pointer waits in the screen's corner, away from the windows.
        juce::Desktop::setMousePosition(kPointerParking);
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        QMDialogs::setResponder(&dialogs);
        settings.setBoolValue("show_help_buttons", false);
        settings.setStringValue("default_population_file_path", "");
        folder = velmora_ui_test::testHome().getChildFile("populations").getNonexistentSibling();
        ASSERT_TRUE(folder.createDirectory());
        first = &owner.open(settings, rig.render, *rig.evolution, rig.population, {40, 40});
    }
    void TearDown() override
    {
        rig.evaluator.open();
        owner.closeAll();
        QMDialogs::setResponder(nullptr);
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    QMPopulationControlComponent& panel() { return *first->panel; }
    QMPopulationDisplayComponent& display() { return first->panel->getDisplay(); }

    // A second window on a new population of the same engines.
    PopulationWindow& openAnother(juce::Point<int> at = {580, 40})
    {
        int64_t population = 0;
        EXPECT_EQ(rig.evolution->createPopulation(0, 0, &population), kStatusDone);
        return owner.open(settings, rig.render, *rig.evolution, population, at);
    }

    // count random members from the rig's seed (a refill cycle with the accepting
    // evaluator), each with an icon; the panel hears the cycle's end.
    void fill(int count)
    {
        rig.useEvaluator(false);
        ASSERT_EQ(rig.evolution->setPopulationSize(rig.population, count), kStatusDone);
        ASSERT_EQ(rig.evolution->startRandomRefill(rig.population), kStatusDone);
        ASSERT_TRUE(velmora_ui_test::waitUntil(
            [&] { return display().getIconCount() == count && !rig.cycleRuns() && !panel().isBreeding(); }));
        ASSERT_EQ(rig.memberCount(), count);
    }

    void press(const juce::KeyPress& key, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            velmora_ui_test::Keys::press(display(), key);
    }
    // Auditions the slot with the arrow keys (from no audition: Right gives slot 0) and
    // raises its rating with Up, presses times.
    void rateWithKeys(int slot, int presses)
    {
        press(juce::KeyPress(juce::KeyPress::escapeKey));
        press(juce::KeyPress(juce::KeyPress::rightKey), slot + 1);
        ASSERT_EQ(display().getAuditionIndex(), slot);
        press(juce::KeyPress(juce::KeyPress::upKey), presses);
    }
    // Clicks the button where its picture is: an image button lets clicks on its
    // transparent pixels through, and takes none before it has been painted (it learns
    // where its picture lies then). The opaque point nearest its centre.
    static void click(juce::Button& button)
    {
        const juce::Point<int> centre = button.getLocalBounds().getCentre();
        juce::Point<int> at = centre;
        const auto findOpaque = [&] {
            int best = INT_MAX;
            for (int y = 0; y < button.getHeight(); ++y)
                for (int x = 0; x < button.getWidth(); ++x) {
                    const int distance = (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y);
                    if (distance < best && button.hitTest(x, y)) {
                        best = distance;
                        at = {x, y};
                    }
                }
            return best != INT_MAX;
        };
        button.repaint();
        EXPECT_TRUE(velmora_ui_test::waitUntil(findOpaque)) << button.getName() << " has no opaque point";
        // The real pointer goes there for the click: a button asks where the pointer is
        // when it gains the focus with the press, and lets go of a press elsewhere. Then it
        // waits in the screen's corner again.
        const juce::Point<int> global = button.localPointToGlobal(at);
        juce::Desktop::setMousePosition(global);
        velmora_ui_test::waitUntil([global] { return juce::Desktop::getMousePosition() == global; }, 2000);
        velmora_ui_test::pump(5);
        velmora_ui_test::Mouse::click(button, at);
        juce::Desktop::setMousePosition(kPointerParking);
        velmora_ui_test::pump(5);
    }
    // Breeds one generation with the breed button and waits for its end.
    void breedOnce()
    {
        const size_t asked = dialogs.requests.size();
        click(panel().getBreedButton());
        ASSERT_EQ(dialogs.requests.size(), asked) << "the start was refused";
        ASSERT_TRUE(velmora_ui_test::waitUntil(
            [&] { return !panel().isBreeding() && !display().isBreeding() && !rig.cycleRuns(); }, 60000));
    }
    // Waits until the fading snapshots of removed icons are gone.
    static void waitForFades()
    {
        velmora_ui_test::waitUntil([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); });
    }
    // The window's title as shown.
    juce::String title() const { return first->window->getName(); }
    // Waits for the history's title message to be handled.
    void settle() { velmora_ui_test::pump(40); }

    static Bytes fileBytes(const juce::File& file)
    {
        juce::MemoryBlock block;
        if (!file.loadFileAsData(block))
            return {};
        return Bytes(static_cast<const uint8_t*>(block.getData()),
                     static_cast<const uint8_t*>(block.getData()) + block.getSize());
    }
    static void putFile(const juce::File& file, const Bytes& bytes)
    {
        file.replaceWithData(bytes.data(), bytes.size());
    }

    EngineRig rig;
    QMLookAndFeel lookAndFeel;
    QMAppPersistentProps settings{"VelmoraTest", "VelmoraTest"};
    velmora_ui_test::ScriptedResponder dialogs;
    juce::File folder;
    WindowOwner owner;
    PopulationWindow* first = nullptr;
};

} // namespace velmora_workspace_test
