#pragma once
// The body of the "Audio settings..." dialog: the audio input and output devices, their
// channel counts and frame rates, chosen from the device manager's lists. A choice goes
// into the manager's settings at once (the devices themselves are taken over by OK or
// Apply, which reopen the streams); Cancel puts back every setting the dialog found,
// and reopens the streams as they were when Apply had reopened them meanwhile. A rate is
// always one the device listed: a device without any cannot be picked, and one whose
// preferred rate is unknown gets the listed rate nearest the current one. A reopen that
// fails is reported through the dialog seam. Message thread only.

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/standalone/QMAppMediaDeviceManager.h"

namespace quillmere {

class QMMediaSettingsComponent : public juce::Component,
                                 public juce::Button::Listener,
                                 public juce::ComboBox::Listener,
                                 public juce::Label::Listener {
public:
    // The dialog's buttons, in the order of the button row, with the number each ends the
    // dialog's modal state with.
    enum Result { kResultOk = 0, kResultApply = 1, kResultCancel = 2 };

    static constexpr int kDialogWidth = 410;
    static constexpr int kDialogHeight = 200;

    // The manager is not owned and outlives the component.
    explicit QMMediaSettingsComponent(QMAppMediaDeviceManager* devices);
    ~QMMediaSettingsComponent() override;

    // Null: fills every box from the manager. A box: applies that box's new choice.
    void refreshChoices(juce::ComboBox* changed);

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button*) override {}
    void labelTextChanged(juce::Label*) override {}
    void resized() override;

    // Opens the modal dialog "MediaSettings" (no modal loop: it returns at once). OK and
    // Apply reopen the devices with the choices; Apply keeps the dialog open. done hears,
    // once the dialog has closed, whether settings were applied and kept. The window
    // deletes itself after closing; the answer is it, for a caller that wants to close it.
    // The dialog is centred on around (the main window), or on the screen without one.
    static juce::DialogWindow* showDialog(QMAppMediaDeviceManager* devices, std::function<void(bool applied)> done = {},
                                          juce::Component* around = nullptr);

    // The boxes, in the order of the table (tests and the dialog read them).
    juce::ComboBox& getInputDeviceBox() { return *inputDeviceBox; }
    juce::ComboBox& getInputChannelBox() { return *inputChannelBox; }
    juce::ComboBox& getInputRateBox() { return *inputRateBox; }
    juce::ComboBox& getOutputDeviceBox() { return *outputDeviceBox; }
    juce::ComboBox& getOutputChannelBox() { return *outputChannelBox; }
    juce::ComboBox& getOutputRateBox() { return *outputRateBox; }
    juce::Label& getLabel(int index) { return *labels[static_cast<size_t>(index)]; }

    // What the dialog puts back on Cancel: the devices, the format and each listed
    // device's channel count and chosen rate, and whether the streams ran.
    struct Settings {
        int inputDevice = -1;
        int outputDevice = -1;
        QMAppAudioFormat format;
        std::vector<std::pair<int, int>> inputDescs;  // channel count, chosen rate
        std::vector<std::pair<int, int>> outputDescs;
        bool started = false;
    };
    static Settings captureSettings(QMAppMediaDeviceManager& devices);
    static void restoreSettings(QMAppMediaDeviceManager& devices, const Settings& settings);

    // Takes the chosen devices over and reopens the streams; false (and reported through
    // the dialog seam) when a stream asked for did not open.
    bool applyToDevices();

private:
    struct Side;
    Side side(bool input);
    void fillDeviceBox(bool input);
    void fillDeviceChoices(bool input, const QMAudioDeviceDesc* desc);
    QMAudioDeviceDesc* selectedDesc(bool input);
    void deviceChanged(bool input);
    // A listed rate for a device whose own is unknown: the one nearest the current rate.
    static int settledRate(const QMAudioDeviceDesc& desc, double current);

    QMAppMediaDeviceManager* devices;
    std::vector<std::unique_ptr<juce::Label>> labels;
    std::unique_ptr<juce::ComboBox> inputDeviceBox;
    std::unique_ptr<juce::ComboBox> inputChannelBox;
    std::unique_ptr<juce::ComboBox> inputRateBox;
    std::unique_ptr<juce::ComboBox> outputDeviceBox;
    std::unique_ptr<juce::ComboBox> outputChannelBox;
    std::unique_ptr<juce::ComboBox> outputRateBox;

    JUCE_DECLARE_NON_COPYABLE(QMMediaSettingsComponent)
};

} // namespace quillmere
