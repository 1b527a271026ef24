// What a closed popup uncovered is painted again while the message thread keeps asking the X
// server things: every pass of the message loop is followed by a request that waits for a
// reply (as when a dialog's window is being made, or a timer asks where the pointer is),
// which reads the exposure, and anything sent to wake JUCE after it, into the X library's
// own queue, where JUCE's reader of the connection does not look by itself.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "support/UiTestSupport.h"
#include "ui/toolkit/QMXEventWake.h"

// Last: Xlib's macros (Status, None, Bool) would clash with the names above.
#include "app/e2e/XDriver.h"

using quillmere::QMXEventWake;
using namespace velmora_ui_test;
using velmora_e2e::Rect;
using velmora_e2e::XDriver;

namespace juce {
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

constexpr uint32_t kGreen = 0x30A040;
constexpr uint32_t kRed = 0xE02010;

class Plain : public juce::Component {
public:
    Plain() { setOpaque(true); }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xFF000000u | kGreen)); }
};

// The share of the pixels of r (in the window's coordinates) that have the colour.
double shareOf(const std::vector<uint32_t>& pixels, int windowWidth, const Rect& r, uint32_t colour)
{
    int same = 0, all = 0;
    for (int y = r.y; y < r.bottom(); ++y)
        for (int x = r.x; x < r.right(); ++x) {
            const size_t at = static_cast<size_t>(y * windowWidth + x);
            if (at >= pixels.size())
                continue;
            ++all;
            same += pixels[at] == colour ? 1 : 0;
        }
    return all == 0 ? 0.0 : static_cast<double>(same) / all;
}

// Saves a window's pixels (as XDriver reads them) for a person to look at.
void saveShot(const std::vector<uint32_t>& pixels, int w, int h, const juce::String& name)
{
    juce::Image image(juce::Image::RGB, w, h, false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt(x, y, juce::Colour(0xFF000000u | pixels[static_cast<size_t>(y * w + x)]));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::File file = snapshotFolder().getChildFile(juce::String(info->test_suite_name()) + "." + info->name()
                                                          + "." + name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

TEST(XEventWake, WhatAClosedPopupUncoveredIsPaintedWhileEveryPassAsksTheServer)
{
    VELMORA_REQUIRE_DISPLAY();
    XDriver x;
    ASSERT_TRUE(x.ok());
    constexpr int kW = 240, kH = 160;
    // An opaque window, as the program's main window is (a window with an alpha channel the
    // server keeps a picture of by itself, and restores without asking).
    Plain plain;
    plain.setBounds(40, 40, kW, kH);
    plain.addToDesktop(0);
    plain.setVisible(true);
    ASSERT_TRUE(waitUntil([&] { return plain.getPeer() != nullptr && plain.isShowing(); }));
    const auto native = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(plain.getPeer()->getNativeHandle()));
    const Rect place = x.bounds(native);
    // What the screen shows where the window is.
    const auto screen = [&] { return x.screenPixels(place); };
    const Rect whole{0, 0, kW, kH};
    ASSERT_TRUE(waitUntil([&] { return shareOf(screen(), kW, whole, kGreen) == 1.0; }))
        << "the window was never painted";

    // A popup of another client over the middle of the window, in a colour of its own.
    const Rect covered{60, 40, 120, 80};
    ::Display* d = x.raw();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = kRed;
    const ::Window popup = XCreateWindow(d, DefaultRootWindow(d), place.x + covered.x, place.y + covered.y,
                                         static_cast<unsigned>(covered.w), static_cast<unsigned>(covered.h), 0,
                                         CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, popup);
    XSync(d, False);
    ASSERT_TRUE(waitUntil([&] { return shareOf(screen(), kW, covered, kRed) == 1.0; })) << "the popup never showed";
    saveShot(screen(), kW, kH, "popup_open");

    QMXEventWake wake;
    // Closed: the server sends the window the exposure of what the popup covered, and a
    // request of the message thread that waits for a reply reads it off the connection.
    XDestroyWindow(d, popup);
    XSync(d, False);
    juce::Desktop::getMousePosition();

    std::vector<uint32_t> shown;
    const auto end = juce::Time::getMillisecondCounterHiRes() + 10000;
    bool again = false;
    while (!again && juce::Time::getMillisecondCounterHiRes() < end) {
        juce::dispatchNextMessageOnSystemQueue(true);
        // The busy message thread's next request.
        juce::Desktop::getMousePosition();
        shown = screen();
        again = shareOf(shown, kW, covered, kGreen) == 1.0;
    }
    saveShot(shown, kW, kH, "popup_closed");
    EXPECT_TRUE(again) << 100.0 * (1.0 - shareOf(shown, kW, covered, kGreen))
                       << "% of what the popup covered is not painted again";
}

} // namespace

