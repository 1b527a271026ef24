#pragma once
// The numbers of the interface icons, one name each. The pictures are drawn by the icon
// painter (resources/icons) and fetched with QMInterfaceLibGlobals::getImage. The numbers
// are fixed: windows store and exchange them, and 3, 25 and 52 have never had a picture.
// No JUCE here: the painter includes this before it has a graphics context.

namespace quillmere {
namespace QMIcon {

enum Number : int {
    logoLarge = 0,            // 1500 x 600, the logo as a line drawing
    colourRamp = 1,           // 100 x 1
    logo = 2,                 // 270 x 109, the logo in colour
    meterRamp = 4,            // 20 x 200, green at the bottom to red at the top (RGB)
    toolkitBadge = 5,         // 140 x 86
    linkedCircles = 6,        // 140 x 145, faint, behind a synth strip's display
    play = 7,                 // 49 x 49
    stop = 8,                 // 47 x 47
    openTag = 9,              // 46 x 46
    clearTag = 10,            // 41 x 25
    saveTag = 11,             // 46 x 46
    menuDown = 12,            // 20 x 20
    breed = 13,               // 51 x 49
    kill = 14,                // 34 x 33
    saveTagSmall = 15,        // 33 x 35
    populationBars = 16,      // 36 x 94
    add = 17,                 // 29 x 29
    remove = 18,              // 29 x 29
    openRound = 19,           // 29 x 29
    saveRound = 20,           // 29 x 29
    saveAsRound = 21,         // 29 x 29
    help = 22,                // 18 x 18
    power = 23,               // 18 x 18
    attention = 24,           // 29 x 29
    eye = 26,                 // 29 x 29
    microphone = 27,          // 29 x 29
    microphoneSmall = 28,     // 18 x 18
    speaker = 29,             // 29 x 29
    speakerSmall = 30,        // 18 x 18
    microphoneOff = 31,       // 29 x 29
    microphoneOffSmall = 32,  // 18 x 18
    speakerOff = 33,          // 29 x 29
    speakerOffSmall = 34,     // 18 x 18
    hideInfo = 35,            // 35 x 27
    showInfo = 36,            // 35 x 27
    tabDown = 37,             // 27 x 13
    tabUp = 38,               // 27 x 13
    padlockClosed = 39,       // 25 x 25
    padlockOpen = 40,         // 25 x 25
    noImage = 41,             // 66 x 25
    connector = 42,           // 25 x 60
    lockedContent = 43,       // 9 x 11
    clearList = 44,           // 21 x 21
    pinFlat = 45,             // 18 x 18
    pinPushed = 46,           // 18 x 18
    web = 47,                 // 29 x 29
    midiPlug = 48,            // 29 x 29
    midiKeys = 49,            // 29 x 29
    midiMap = 50,             // 60 x 29
    search = 51,              // 25 x 25
    forward = 53,             // 29 x 29
};

// One past the highest number with a picture.
constexpr int numberLimit = 54;

} // namespace QMIcon
} // namespace quillmere
