// A plug-in instance's first run (its home has no settings folder yet) puts the banks
// installed in the "banks" folder beside the plug-in library into the librarian: the build
// installs the starter bank there, and the librarian's state lists it, readable, while the
// instance runs and after it is gone.

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Vst2TestHost.h"
#include "banks/QMBankFileManager.h"
#include "support/BuildPaths.h"
#include "support/TestSupport.h"

namespace {

using namespace velmora_plugin_test;
using quillmere::QMBankFileManager;

// The bank paths of the librarian's state file, read from a copy of it (the running
// instance owns the file and its sibling selection file).
std::vector<std::string> listedBanks(const juce::File& copyFolder)
{
    std::vector<std::string> paths;
    const juce::File state = settingsFolder().getChildFile(QMBankFileManager::kStateFileName);
    copyFolder.deleteRecursively();
    if (!copyFolder.createDirectory() || !state.copyFileTo(copyFolder.getChildFile(QMBankFileManager::kStateFileName)))
        return paths;
    QMBankFileManager manager(copyFolder);
    manager.loadState();
    for (int i = 0; i < manager.getBankCount(); ++i)
        if (manager.isBankAvailable(i))
            paths.push_back(manager.getBankPath(i).toStdString());
    return paths;
}

TEST(PluginStarterBank, TheFirstInstanceListsTheBankInstalledBesideTheLibrary)
{
    // A home of this test's own, without the settings folder the test host's Library makes.
    const juce::File home(velmora_test::makeTempFolder());
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    ASSERT_FALSE(settingsFolder().exists());
    const juce::File installed = juce::File(velmora_build_paths::instrumentLibrary())
                                     .getSiblingFile("banks")
                                     .getChildFile("Velmora Starter.qm_vlbank");
    ASSERT_TRUE(installed.existsAsFile());
    const std::vector<std::string> expected{installed.getFullPathName().toStdString()};

    void* library = dlopen(velmora_build_paths::instrumentLibrary(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto entry = reinterpret_cast<EntryFunction>(dlsym(library, "VSTPluginMain"));
    ASSERT_NE(entry, nullptr);
    void* effect = entry(&hostCallback);
    ASSERT_NE(effect, nullptr);
    const auto dispatch = [&](int32_t opcode, intptr_t value = 0, float opt = 0.0f) {
        return fieldAt<DispatcherFunction>(effect, 8)(effect, opcode, 0, value, nullptr, opt);
    };
    // Open, sample rate, block size, resume: as hosts start an instance.
    dispatch(0);
    dispatch(10, 0, 48000.0f);
    dispatch(11, 256);
    dispatch(12, 1);

    const juce::File copies = home.getChildFile("state-copy");
    std::vector<std::string> listed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((listed = listedBanks(copies)) != expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listed, expected);

    dispatch(12, 0);
    dispatch(1);
    EXPECT_EQ(listedBanks(copies), expected) << "the closed instance's state lost the bank";
    dlclose(library);
    home.deleteRecursively();
}

} // namespace
