// Population work that nobody saved outlives the main component that showed it: a main
// component destroyed (a plug-in instance the host deletes) or closed with population
// windows holding unsaved changes writes each such population as a population file into
// "recovered" in the settings folder of the test's HOME, leaves saved and untouched
// windows alone, and never writes over an earlier recovered file; the files load back to
// the same members and ratings. The next main component tells the user once, through the
// dialog seam, which files were kept and in which folder; later ones say nothing until
// another population is recovered.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "app/VelmoraFooter.h"
#include "app/VelmoraMainComponent.h"
#include "app/main/MainComponentRig.h"
#include "evolution/QMEvolutionEngine.h"
#include "support/UiTestSupport.h"
#include "synth/engine/QMRenderEngine.h"
#include "synth/engine/RenderEngineRig.h"
#include "ui/patch_editor/QMPatchFile.h"
#include "ui/toolkit/QMAppPersistentProps.h"
#include "ui/toolkit/QMDocumentWindow.h"
#include "ui/workspace/QMPopulationControlComponent.h"
#include "ui/workspace/QMPopulationDisplayComponent.h"
#include "ui/workspace/QMPopulationFile.h"
#include "ui/workspace/QMPopulationRecovery.h"
#include "ui/workspace/QMRenderEngineDisplayComponent.h"

using quillmere::QMDialogs;
using quillmere::QMPopulationDisplayComponent;
using quillmere::VelmoraMainComponent;
using namespace velmora_ui_test;
using velmora_main_test::HostWindow;
using velmora_main_test::settle;

namespace {

// A population file's members: their fitness in member order.
std::vector<double> fitnessesIn(const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return {};
    const auto contents =
        quillmere::QMPopulationFile::read(static_cast<const uint8_t*>(data.getData()), data.getSize());
    if (!contents.valid)
        return {};
    quillmere::QMEvolutionEngine engine;
    int64_t id = 0;
    if (engine.createPopulation(0, 0, &id) != quillmere::kStatusDone
        || engine.loadPopulationFromBytes(id, contents.population.data(),
                                          static_cast<int32_t>(contents.population.size()))
               != quillmere::kStatusDone)
        return {};
    int32_t count = 0;
    engine.getMemberCount(id, &count);
    std::vector<double> fitness;
    for (int32_t i = 0; i < count; ++i) {
        int64_t member = 0;
        double value = -1.0;
        engine.getGenotypeIdAt(id, i, &member);
        engine.getFitness(id, member, &value);
        fitness.push_back(value);
    }
    return fitness;
}

class MainComponentRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELMORA_REQUIRE_DISPLAY();
        quillmere::VelmoraFooter::setEndpoints({});
        patchFile = testHome().getChildFile("sine.qm_patch");
        quillmere::QMRenderEngine engine;
        const std::vector<uint8_t> sine = velmora_render_engine_test::sineBytes(engine);
        using quillmere::QMPatchFile;
        ASSERT_TRUE(QMPatchFile::save(patchFile, QMPatchFile::build(sine.data(), static_cast<int32_t>(sine.size()),
                                                                    QMPatchFile::makeLayoutChunk(1.0, 0.0, 0.0, 0.0),
                                                                    {})));
    }

    // A new population window through the Evolver menu's command.
    QMPopulationDisplayComponent& newPopulation(VelmoraMainComponent& main)
    {
        quillmere::QMRenderEngineDisplayComponent& workspace = *main.getWorkspace();
        const int before = workspace.getPopulationWindowCount();
        EXPECT_TRUE(main.getCommandManager()->invokeDirectly(16432, false));
        EXPECT_TRUE(waitUntil([&] { return workspace.getPopulationWindowCount() == before + 1; }));
        return workspace.getPopulationPanel(before)->getDisplay();
    }

    // The sine patch imported twice through the display's menu and its file chooser, the
    // first member then rated up `first` times and the second `second` times with the keys.
    void fillAndRate(QMPopulationDisplayComponent& display, int first, int second)
    {
        for (int i = 0; i < 2; ++i) {
            dialogs.thenMenuItem(QMPopulationDisplayComponent::importPatchesItem).thenFiles({patchFile});
            Mouse::rightClick(display, {300, 250});
            ASSERT_TRUE(waitUntil([&] { return display.getIconCount() == i + 1; }));
        }
        Keys::press(display, juce::KeyPress(juce::KeyPress::rightKey));
        for (int i = 0; i < first; ++i)
            Keys::press(display, juce::KeyPress(juce::KeyPress::upKey));
        Keys::press(display, juce::KeyPress(juce::KeyPress::rightKey));
        for (int i = 0; i < second; ++i)
            Keys::press(display, juce::KeyPress(juce::KeyPress::upKey));
        settle();
    }

    static juce::File recoveredFolder()
    {
        const juce::String name = quillmere::QMAppPersistentProps::defaultApplicationName();
        return quillmere::QMAppPersistentProps(name, name).getSettingsFile().getParentDirectory().getChildFile(
            "recovered");
    }
    static juce::Array<juce::File> recoveredFiles()
    {
        juce::Array<juce::File> files = recoveredFolder().findChildFiles(juce::File::findFiles, false, "*");
        files.sort();
        return files;
    }

    // A plug-in form main component shown in a window, with its engine started as a host's
    // first prepareToPlay starts it.
    struct Instance {
        VelmoraMainComponent main{false};
        HostWindow window{main, {40, 40, 1100, 700}};
        Instance()
        {
            main.startEngineOnce();
            settle();
        }
    };

    ScriptedResponder dialogs;
    juce::File patchFile;
};

TEST_F(MainComponentRecovery, DestroyedWithUnsavedPopulationsKeepsThemAndTheNextStartSaysSoOnce)
{
    recoveredFolder().deleteRecursively();
    {
        Instance instance;
        EXPECT_TRUE(dialogs.requests.empty()) << "a start without recovered files says nothing";
        fillAndRate(newPopulation(instance.main), 3, 1);
        fillAndRate(newPopulation(instance.main), 2, 4);
        newPopulation(instance.main); // untouched: nothing to keep
        const auto shot = snapshot(*instance.main.getWorkspace()->getPopulationWindow(1), "unsaved_population");
        EXPECT_GT(distinctColours(shot), 20);
        // A host's suspend (releaseResources) saves the settings and closes nothing.
        instance.main.saveSettingsOnce();
        EXPECT_EQ(instance.main.getWorkspace()->getPopulationWindowCount(), 3);
        EXPECT_TRUE(recoveredFiles().isEmpty()) << "nothing is recovered while the windows are open";
        dialogs.requests.clear();
    }

    // Two files, both written in the same second: the second gets a name of its own.
    const juce::Array<juce::File> files = recoveredFiles();
    ASSERT_EQ(files.size(), 2) << "one file per unsaved population, none for the untouched one";
    for (const juce::File& file : files) {
        EXPECT_TRUE(file.getFileName().startsWith("unnamed ")) << file.getFileName();
        EXPECT_EQ(file.getFileExtension(), ".qm_pln");
    }
    // Each loads to its window's two members with the ratings the keys gave them.
    const double step = QMPopulationDisplayComponent::kRatingStep;
    std::vector<std::vector<double>> found{fitnessesIn(files[0]), fitnessesIn(files[1])};
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found[0].size(), 2u);
    ASSERT_EQ(found[1].size(), 2u);
    EXPECT_NEAR(found[0][0], 2 * step, 1e-9);
    EXPECT_NEAR(found[0][1], 4 * step, 1e-9);
    EXPECT_NEAR(found[1][0], 3 * step, 1e-9);
    EXPECT_NEAR(found[1][1], 1 * step, 1e-9);

    // The next start names both files and the folder, once.
    dialogs.thenButton(0);
    {
        Instance instance;
        // The full disk also failed the closed instance's settings save, which the store
        // tells of once, apart from this notice.
        std::vector<QMDialogs::Request> notices;
        juce::StringArray all;
        for (const QMDialogs::Request& request : dialogs.requests) {
            all.add(request.title + ": " + request.text);
            if (request.title != quillmere::QMAppPersistentProps::kSaveFailedTitle)
                notices.push_back(request);
        }
        ASSERT_EQ(notices.size(), 1u) << all.joinIntoString("\n").toStdString();
        const QMDialogs::Request& notice = notices[0];
        EXPECT_EQ(notice.title, "Velmora");
        EXPECT_TRUE(notice.text.contains(recoveredFolder().getFullPathName())) << notice.text;
        for (const juce::File& file : files)
            EXPECT_TRUE(notice.text.contains(file.getFileName())) << notice.text;
        EXPECT_TRUE(notice.text.contains("Evolver > Load Population...")) << notice.text;

        // Evolver > Load Population... then starts in that folder, which lies in the hidden
        // settings folder where a chooser opened at home shows nothing of it; cancelled, it
        // starts there again, and once a file is chosen, where that file was.
        const juce::File elsewhere = testHome().getChildFile("elsewhere");
        elsewhere.deleteRecursively();
        ASSERT_TRUE(elsewhere.createDirectory());
        const juce::File copy = elsewhere.getChildFile("kept.qm_pln");
        ASSERT_TRUE(files[1].copyFileTo(copy));
        const auto choose = [&](const juce::File& answer) -> juce::File {
            const size_t asked = dialogs.requests.size();
            dialogs.thenFile(answer);
            EXPECT_TRUE(instance.main.getCommandManager()->invokeDirectly(16433, false));
            if (!waitUntil([&] { return dialogs.requests.size() == asked + 1; }))
                return juce::File("/no chooser");
            EXPECT_EQ(dialogs.requests[asked].kind, QMDialogs::Request::Kind::file);
            return dialogs.requests[asked].initialFile;
        };
        EXPECT_EQ(choose(juce::File()), recoveredFolder());
        EXPECT_EQ(choose(copy), recoveredFolder());
        EXPECT_TRUE(waitUntil([&] { return instance.main.getWorkspace()->getPopulationWindowCount() == 1; }));
        EXPECT_EQ(choose(juce::File()), elsewhere);
    }
    dialogs.requests.clear();
    {
        Instance instance;
        EXPECT_TRUE(dialogs.requests.empty()) << "told once per recovered set";
    }
}

TEST_F(MainComponentRecovery, ClosingKeepsWhatWasNotAskedForOnceAndANewSetIsToldAgain)
{
    recoveredFolder().deleteRecursively();
    // An earlier recovered set the user was told about already.
    {
        Instance instance;
        fillAndRate(newPopulation(instance.main), 1, 1);
    }
    dialogs.thenButton(0);
    {
        Instance instance; // tells about the first file
    }
    ASSERT_EQ(recoveredFiles().size(), 1);
    const juce::File earlier = recoveredFiles()[0];
    juce::MemoryBlock earlierBytes;
    ASSERT_TRUE(earlier.loadFileAsData(earlierBytes));
    dialogs.requests.clear();

    // The shutdown hook closes the windows; what they held unsaved is kept, once.
    {
        Instance instance;
        fillAndRate(newPopulation(instance.main), 5, 0);
        instance.main.userTriedToCloseWindow();
        EXPECT_EQ(instance.main.getWorkspace()->getPopulationWindowCount(), 0);
    }
    const juce::Array<juce::File> files = recoveredFiles();
    ASSERT_EQ(files.size(), 2);
    juce::MemoryBlock stillThere;
    ASSERT_TRUE(earlier.loadFileAsData(stillThere));
    EXPECT_EQ(stillThere, earlierBytes) << "an earlier recovered file is never written over";
    const juce::File added = files[0] == earlier ? files[1] : files[0];
    const std::vector<double> fitness = fitnessesIn(added);
    ASSERT_EQ(fitness.size(), 2u);
    EXPECT_NEAR(fitness[0], 5 * QMPopulationDisplayComponent::kRatingStep, 1e-9);
    EXPECT_EQ(fitness[1], 0.0);

    // Only the new file is named at the next start.
    dialogs.requests.clear();
    dialogs.thenButton(0);
    {
        Instance instance;
        ASSERT_EQ(dialogs.requests.size(), 1u);
        EXPECT_TRUE(dialogs.requests[0].text.contains(added.getFileName())) << dialogs.requests[0].text;
        EXPECT_FALSE(dialogs.requests[0].text.contains(earlier.getFileName())) << dialogs.requests[0].text;
    }
}

// Standard error, caught in a file of /tmp while one lives.
class CaughtStandardError {
public:
    CaughtStandardError() : file(juce::File::createTempFile("velmora-stderr"))
    {
        std::fflush(stderr);
        saved = ::dup(2);
        const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CaughtStandardError()
    {
        restore();
        file.deleteFile();
    }
    juce::String text()
    {
        restore();
        return file.loadFileAsString();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    juce::File file;
    int saved = -1;
};

// The disk holding the settings folder fills up (a small tmpfs mounted on it, then filled
// with a file) while a population window holds unsaved work: closing the instance cannot
// keep it, and says so at once on standard error; the next start names the population
// once, the one after says nothing.
TEST_F(MainComponentRecovery, WorkThatCannotBeKeptIsToldAtOnceAndOnceByTheNextStart)
{
    const juce::File settingsFolder = recoveredFolder().getParentDirectory();
    settingsFolder.deleteRecursively();
    ASSERT_TRUE(settingsFolder.createDirectory());
    const std::string mountPoint = settingsFolder.getFullPathName().toStdString();
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const juce::File filler = settingsFolder.getChildFile("filler");
    juce::String told;
    {
        auto instance = std::make_unique<Instance>();
        // The start makes the note ready while there is room.
        ASSERT_EQ(quillmere::QMPopulationRecovery::noteIn(settingsFolder).getSize(),
                  quillmere::QMPopulationRecovery::kNoteBytes);
        fillAndRate(newPopulation(instance->main), 3, 1);
        // Not one byte more fits on the disk.
        const int fd = ::open(filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
        dialogs.requests.clear();
        // The default preset cannot be written either, and says so.
        dialogs.thenButton(0).thenButton(0).thenButton(0);
        // The host deletes the instance.
        CaughtStandardError caught;
        instance.reset();
        told = caught.text();
    }
    EXPECT_TRUE(told.contains("\"unnamed\"") && told.contains("could not be kept")) << told;
    EXPECT_TRUE(told.contains("Disk full?")) << told;
    // One sentence: the population, then why (the system's reason too), then the loss.
    EXPECT_TRUE(told.contains("the population \"unnamed\" could not be kept (")) << told;
    EXPECT_TRUE(told.contains(std::strerror(ENOSPC))) << told;
    EXPECT_TRUE(told.contains("); it is lost.")) << told;
    EXPECT_FALSE(told.contains("could not be created could not be kept")) << told;
    EXPECT_TRUE(recoveredFiles().isEmpty());
    ASSERT_TRUE(filler.deleteFile());

    for (const QMDialogs::Request& request : dialogs.requests)
        EXPECT_TRUE(request.text.contains("Could not write")) << "told instead of kept: " << request.text;
    dialogs.requests.clear();
    dialogs.thenButton(0);
    {
        Instance instance;
        // The full disk also failed the closed instance's settings save, which the store
        // tells of once, apart from this notice.
        std::vector<QMDialogs::Request> notices;
        juce::StringArray all;
        for (const QMDialogs::Request& request : dialogs.requests) {
            all.add(request.title + ": " + request.text);
            if (request.title != quillmere::QMAppPersistentProps::kSaveFailedTitle)
                notices.push_back(request);
        }
        ASSERT_EQ(notices.size(), 1u) << all.joinIntoString("\n").toStdString();
        const QMDialogs::Request& notice = notices[0];
        EXPECT_EQ(notice.title, "Velmora");
        EXPECT_TRUE(notice.text.contains("could not be kept")) << notice.text;
        EXPECT_TRUE(notice.text.contains("\"unnamed\"")) << notice.text;
        EXPECT_TRUE(notice.text.contains("Disk full?")) << notice.text;
    }
    dialogs.requests.clear();
    {
        Instance instance;
        EXPECT_TRUE(dialogs.requests.empty()) << "told once";
    }
    settingsFolder.deleteRecursively();
}

} // namespace
