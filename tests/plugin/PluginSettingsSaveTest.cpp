// A plug-in instance keeps its settings as they are when the host lets go of the audio, each
// time, and when it closes: the processor with the whole main component in-process, on the
// test's thread as the message thread, in the test's own HOME. The colours are changed with
// the View menu's "Random Colors" command between suspends, after the last suspend, and in
// an instance the host never suspended; the settings file holds the colours of the moment
// every time.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "PluginHome.h"
#include "app/VelmoraMainComponent.h"
#include "foundation/QMString.h"
#include "foundation/QMXmlElement.h"
#include "plugin/VelmoraAudioProcessor.h"
#include "plugin/VelmoraMainContent.h"
#include "ui/toolkit/QMAppPersistentProps.h"

namespace {

using namespace quillmere;

constexpr int kRandomColoursCommand = 16449;

using velmora_plugin_test::pumpUntil;

class Instance {
public:
    Instance()
    {
        auto owned = std::make_unique<VelmoraMainContent>();
        content = owned.get();
        processor = std::make_unique<VelmoraAudioProcessor>(std::move(owned));
    }
    VelmoraMainComponent& main() { return *content->getMainComponent(); }
    // The colours the instance shows, as the settings hold them.
    juce::String colours()
    {
        const QMSmartPtr<QMString> text = main().getQMLookAndFeel().createColourMapXml()->toText(0);
        return text ? juce::String::fromUTF8(text->getChars()) : juce::String();
    }
    void randomColours() { ASSERT_TRUE(main().getCommandManager()->invokeDirectly(kRandomColoursCommand, false)); }
    void close() { processor.reset(); }

    VelmoraMainContent* content = nullptr;
    std::unique_ptr<VelmoraAudioProcessor> processor;
};

juce::String storedColours()
{
    const juce::String name = QMAppPersistentProps::defaultApplicationName();
    return QMAppPersistentProps(name, name).getStringValue(VelmoraMainComponent::kColourMapKey);
}

TEST(PluginSettingsSave, EverySuspendAndTheCloseKeepTheColoursOfTheMoment)
{
    juce::ScopedJuceInitialiser_GUI juce;
    velmora_plugin_test::preparePluginHome();
    {
        Instance instance;
        for (int suspend = 1; suspend <= 3; ++suspend) {
            SCOPED_TRACE("suspend " + std::to_string(suspend));
            instance.processor->prepareToPlay(48000.0, 256);
            instance.randomColours();
            const juce::String shown = instance.colours();
            ASSERT_NE(shown, storedColours());
            instance.processor->releaseResources();
            EXPECT_TRUE(pumpUntil([&] { return storedColours() == shown; }))
                << "the colours changed before this suspend were not saved";
        }
        // Changed after the last suspend: kept as the instance closes.
        instance.randomColours();
        const juce::String last = instance.colours();
        ASSERT_NE(last, storedColours());
        instance.close();
        EXPECT_EQ(storedColours(), last) << "the colours changed after the last suspend were lost at the close";
    }
    {
        // The host never lets go of the audio before it closes the instance.
        Instance instance;
        instance.processor->prepareToPlay(48000.0, 256);
        instance.randomColours();
        const juce::String shown = instance.colours();
        ASSERT_NE(shown, storedColours());
        instance.close();
        EXPECT_EQ(storedColours(), shown) << "an instance never suspended kept no colours";
    }
    pumpUntil([] { return false; }, 20);
}

} // namespace
