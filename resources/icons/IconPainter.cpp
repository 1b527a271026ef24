// The icon painter: draws every interface icon of Velmora from paths, at build time, and
// writes them as PNG files and as one C++ source holding their bytes.
//
//   velmora_icon_painter <generated .cpp> <folder for the PNG files>
//
// The style is one for all: round ink lines about a fourteenth of the icon's size, paper
// faces and bodies outlined in ink, nothing else. Ink is pure red and paper pure white
// because the windows tint their icons: a pixel whose green equals its blue becomes the
// icon colour when it is red, the face colour when it is grey, scaled by its red. So every
// pixel of a tinted icon, edges included, is a mix of red, white and transparent, and
// stays tintable. Only the pictures shown as they are (logo, ramps, backdrops, the "no
// image" label) use the colours of the palette. Lettering is a small stroke alphabet of
// our own, so no font on the build machine changes a pixel.

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <juce_graphics/juce_graphics.h>

#include "resources/PictureSource.h"
#include "ui/toolkit/QMIconNumbers.h"

namespace {

using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Point;

constexpr float pi = juce::MathConstants<float>::pi;

// Ink and paper both have green equal to blue, and so has a blend of them: half of each gives red
// 255 with green and blue near 128.
const Colour ink(0xffff0000);
const Colour paper(0xffffffff);

// The palette of the pictures that are not tinted.
const Colour violet(0xff4a2c8a);
const Colour deepViolet(0xff2a1d4f);
const Colour teal(0xff1fb3a3);
const Colour amber(0xfff2b233);
// The greys of the two label pictures, the toolkit badge and the "no image" plate.
const Colour labelFace(0xffe6e6e6);
const Colour labelEdge(0xff8c8c8c);
const Colour labelText(0xff4d4d4d);

// Seven hundredths of the size, but never under 1.25 pixels: 29 gives 2.03, 18 gives 1.26, and 13
// would give 0.91 and so gets 1.25.
float penFor(float size)
{
    return std::max(1.25f, size * 0.07f);
}

// The round caps matter beyond looks: the dots of the lettering are strokes so short that only
// their caps show.
juce::PathStrokeType roundStroke(float width)
{
    return juce::PathStrokeType(width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// Leaves its colour set on g, so code that draws directly afterwards has to set its own.
void strokeIn(Graphics& g, const Path& p, float width, Colour colour)
{
    g.setColour(colour);
    g.strokePath(p, roundStroke(width));
}

void inkLine(Graphics& g, const Path& p, float width) { strokeIn(g, p, width, ink); }

void fillIn(Graphics& g, const Path& p, Colour colour)
{
    g.setColour(colour);
    g.fillPath(p);
}

// A paper body with an ink outline: every face, body and plate of the icons.
void outlined(Graphics& g, const Path& p, float width)
{
    // The fill comes first because a stroke lies half inside its path; filling afterwards would
    // cover the inner half of the line.
    fillIn(g, p, paper);
    inkLine(g, p, width);
}

// Takes a centre and a radius in pixels, where the path wants the top left corner and the full
// size.
void dot(Graphics& g, Point<float> centre, float radius, Colour colour)
{
    Path p;
    p.addEllipse(centre.x - radius, centre.y - radius, 2 * radius, 2 * radius);
    fillIn(g, p, colour);
}

// A square drawing area: glyphs are laid out in units of it, (0, 0) top left, (1, 1)
// bottom right, so one glyph serves every size it is drawn at.
struct Box {
    // at() gives a position and includes the origin, len() gives a length and does not. With x =
    // 10, y = 20 and size = 40, at(0.5, 0.25) is (30, 30) and len(0.25) is 10.
    float x = 0, y = 0, size = 1;
    Point<float> at(float u, float v) const { return {x + u * size, y + v * size}; }
    float len(float u) const { return u * size; }
};

// The largest square that fits, centred along the longer side: 41 by 25 gives a square of 25
// starting at x = 8.
Box squareIn(float x, float y, float w, float h)
{
    const float s = std::min(w, h);
    return {x + (w - s) / 2, y + (h - s) / 2, s};
}

// Works in pixels, unlike polyline, which takes its points in box units.
Path segment(Point<float> a, Point<float> b)
{
    Path p;
    p.startNewSubPath(a);
    p.lineTo(b);
    return p;
}

// Maps each point through the box, so the path comes back in pixels and can be stroked or filled
// directly. Shapes meant as bodies pass closed = true, so that their outline also has its last
// side.
Path polyline(const Box& b, std::initializer_list<Point<float>> points, bool closed)
{
    Path p;
    bool first = true;
    for (const auto& point : points) {
        const auto at = b.at(point.x, point.y);
        if (first)
            p.startNewSubPath(at);
        else
            p.lineTo(at);
        first = false;
    }
    if (closed)
        p.closeSubPath();
    return p;
}

// Centre and radii are in pixels; callers scale them with at() and len() first.
Path ellipse(Point<float> centre, float rx, float ry)
{
    Path p;
    p.addEllipse(centre.x - rx, centre.y - ry, 2 * rx, 2 * ry);
    return p;
}

// ---- Lettering -------------------------------------------------------------------------
// Lower-case strokes in units of the x-height: baseline at y = 0, x-height at y = -1,
// ascenders to -1.45, descenders to 0.45; angles as JUCE measures them (0 up, clockwise).

constexpr float letterGap = 0.34f;

// With newPath false the arc is joined to the current point by a line, so a letter continues its
// stroke. When from is greater than to, the arc runs anticlockwise.
void arcTo(Path& p, float cx, float cy, float rx, float ry, float from, float to, bool newPath)
{
    p.addCentredArc(cx, cy, rx, ry, 0.0f, from, to, newPath);
}

// Starts a new subpath, so the stem is not joined to the stroke before it, while an arc that
// follows with newPath false continues from its lower end.
void stem(Path& p, float x, float top, float bottom)
{
    p.startNewSubPath(x, top);
    p.lineTo(x, bottom);
}

void tittle(Path& p, float x, float y)
{
    // A stroke too short to see as a line: its round caps make the dot.
    p.startNewSubPath(x, y - 0.02f);
    p.lineTo(x, y + 0.02f);
}

// The round part shared by a, d, g, o and p: 0.8 wide, from the x-height down to the baseline.
void bowl(Path& p, float x)
{
    p.addEllipse(x, -1.0f, 0.8f, 1.0f);
}

// Adds one letter at x; answers its width.
float addLetter(Path& p, char c, float x)
{
    // The width runs between the centres of the outer strokes, without the gap, which lettering
    // adds. A letter that is a single stem therefore answers 0 and still gets its place through
    // the gaps around it.
    switch (c) {
    case 'a':
        bowl(p, x);
        stem(p, x + 0.8f, -1.0f, 0.0f);
        return 0.8f;
    case 'c':
        // Clockwise from the lower right through bottom, left and top to the upper right, which
        // leaves the right side open.
        arcTo(p, x + 0.4f, -0.5f, 0.4f, 0.5f, 0.75f * pi, 2.25f * pi, true);
        return 0.7f;
    case 'd':
        bowl(p, x);
        stem(p, x + 0.8f, -1.45f, 0.0f);
        return 0.8f;
    case 'e':
        // The bar ends at the rightmost point of the ring, just where the arc starts, so bar and
        // ring are one stroke. The arc runs anticlockwise over the top and stops at the lower
        // right, leaving the opening under the bar.
        p.startNewSubPath(x + 0.02f, -0.5f);
        p.lineTo(x + 0.8f, -0.5f);
        arcTo(p, x + 0.4f, -0.5f, 0.4f, 0.5f, 0.5f * pi, -1.2f * pi, false);
        return 0.8f;
    case 'g':
        bowl(p, x);
        // The stem runs on to 0.15 below the baseline and the hook bends left from there; with its
        // radius of 0.3 it reaches the descender depth of 0.45.
        stem(p, x + 0.8f, -1.0f, 0.15f);
        arcTo(p, x + 0.4f, 0.15f, 0.4f, 0.3f, 0.5f * pi, 1.3f * pi, false);
        return 0.8f;
    case 'i':
        stem(p, x, -1.0f, 0.0f);
        tittle(p, x, -1.4f);
        return 0.0f;
    case 'j':
        // The hook is centred on x and swings about 0.27 to the left of it. The answered width
        // leaves this out, so the hook reaches into the space before the letter.
        stem(p, x + 0.3f, -1.0f, 0.15f);
        arcTo(p, x, 0.15f, 0.3f, 0.3f, 0.5f * pi, 1.35f * pi, false);
        tittle(p, x + 0.3f, -1.4f);
        return 0.3f;
    case 'l':
        stem(p, x, -1.45f, 0.0f);
        return 0.0f;
    case 'm':
        stem(p, x, -1.0f, 0.0f);
        // Each arch is the upper half of an ellipse from left to right, its top at the x-height;
        // the line after it draws the leg down to the baseline. The second arch starts where the
        // first leg stands.
        arcTo(p, x + 0.3f, -0.6f, 0.3f, 0.4f, -0.5f * pi, 0.5f * pi, true);
        p.lineTo(x + 0.6f, 0.0f);
        arcTo(p, x + 0.9f, -0.6f, 0.3f, 0.4f, -0.5f * pi, 0.5f * pi, true);
        p.lineTo(x + 1.2f, 0.0f);
        return 1.2f;
    case 'n':
        stem(p, x, -1.0f, 0.0f);
        // One arch as in the m, but wider: 0.75 against 0.6, since the letter has only this one.
        arcTo(p, x + 0.375f, -0.6f, 0.375f, 0.4f, -0.5f * pi, 0.5f * pi, true);
        p.lineTo(x + 0.75f, 0.0f);
        return 0.75f;
    case 'o':
        bowl(p, x);
        return 0.8f;
    case 'p':
        bowl(p, x);
        stem(p, x, -1.0f, 0.45f);
        return 0.8f;
    case 'r':
        stem(p, x, -1.0f, 0.0f);
        // The arch breaks off just past its top, at about 22 degrees, which leaves the short arm.
        arcTo(p, x + 0.35f, -0.55f, 0.35f, 0.45f, -0.5f * pi, 0.12f * pi, true);
        return 0.5f;
    case 'u':
        stem(p, x, -1.0f, -0.4f);
        // Carries on from the foot of the left stem, anticlockwise through the bottom to the
        // right; its lowest point lies on the baseline.
        arcTo(p, x + 0.375f, -0.4f, 0.375f, 0.4f, 1.5f * pi, 0.5f * pi, false);
        stem(p, x + 0.75f, -1.0f, 0.0f);
        return 0.75f;
    case 'v':
        p.startNewSubPath(x, -1.0f);
        p.lineTo(x + 0.375f, 0.0f);
        p.lineTo(x + 0.75f, -1.0f);
        return 0.75f;
    case '?':
        // Starts at the left, goes over the top to the lower right, and the line then leads back
        // to the middle. The top is at about -1.4, the height that questionGlyph and paintSaveAs
        // divide by.
        arcTo(p, x + 0.36f, -1.05f, 0.36f, 0.36f, -0.5f * pi, 0.75f * pi, true);
        p.lineTo(x + 0.36f, -0.4f);
        tittle(p, x + 0.36f, 0.0f);
        return 0.72f;
    case '!':
        // The stem stops at -0.42 to leave a gap above the dot on the baseline.
        stem(p, x, -1.4f, -0.42f);
        tittle(p, x, 0.0f);
        return 0.0f;
    case ' ':
        // The gaps on both sides are added to this, so two words stand 0.3 + 2 * 0.34 = 0.98
        // apart.
        return 0.3f;
    default:
        // A character without a case draws nothing but still gets its gap. The texts drawn below
        // use only characters that have one; a new text may need more cases here.
        return 0.0f;
    }
}

// The text as strokes in x-height units, starting at x = 0; width receives its extent.
Path lettering(const char* text, float& width)
{
    // Adds up widths and gaps from left to right. For "midi" that is 1.2 + 0 + 0.8 + 0 for the
    // letters and 3 * 0.34 for the gaps, 3.02 in all.
    Path p;
    float x = 0.0f;
    for (const char* c = text; *c != '\0'; ++c) {
        x += addLetter(p, *c, x);
        // The gap goes between characters only; one after the last would push centred text to the
        // left.
        if (c[1] != '\0')
            x += letterGap;
    }
    width = x;
    return p;
}

// Draws text centred on centreX with its baseline at baselineY.
void letter(Graphics& g, const char* text, float centreX, float baselineY, float xHeight, float pen,
            Colour colour)
{
    // The path is scaled to pixels before it is stroked, so pen is a width in pixels and does not
    // grow with xHeight.
    float width = 0.0f;
    Path p = lettering(text, width);
    // Scaling has to come before the move, as the offsets are already in pixels. Baseline 0 lands
    // on baselineY, and half the scaled width puts the text's middle on centreX.
    p.applyTransform(juce::AffineTransform::scale(xHeight).translated(centreX - width * xHeight / 2, baselineY));
    strokeIn(g, p, pen, colour);
}

// ---- Faces -----------------------------------------------------------------------------

// A round button face filling the icon; answers the square its glyph is laid out in.
Box roundFace(Graphics& g, float w, float h, float pen)
{
    const Box box = squareIn(0, 0, w, h);
    // Half the pen plus half a pixel keeps the outline within the image. At 29 pixels the pen is
    // 2.03, the inset 1.515 and the radius 12.985.
    const float inset = pen / 2 + 0.5f;
    outlined(g, ellipse(box.at(0.5f, 0.5f), box.size / 2 - inset, box.size / 2 - inset), pen);
    // The full square, not the part inside the outline: glyphs must keep their own distance from
    // the rim.
    return box;
}

// A luggage tag pointing left, with its eyelet; answers the square right of the point.
Box tagFace(Graphics& g, float w, float h, float pen)
{
    // For 41 by 25 the pen is 1.75, so m is 1.375 and the slanted point takes 9.3 pixels of the
    // width.
    const float m = pen / 2 + 0.5f;
    const float tip = (h - 2 * m) * 0.42f;
    Path tag;
    tag.startNewSubPath(m, h / 2);
    tag.lineTo(m + tip, m);
    tag.lineTo(w - m, m);
    tag.lineTo(w - m, h - m);
    tag.lineTo(m + tip, h - m);
    tag.closeSubPath();
    outlined(g, tag.createPathWithRoundedCorners(pen * 1.4f), pen);
    g.setColour(ink);
    // The eyelet is a ring on the paper fill, with no hole cut through the tag.
    g.drawEllipse(m + tip * 0.62f - h * 0.055f, h / 2 - h * 0.055f, h * 0.11f, h * 0.11f, pen * 0.6f);
    // The glyph's square begins nine tenths along the point, a little over the slope, to gain
    // width. In the 41 by 25 tag it is 22.25 wide and starts at about x = 13.6.
    const float left = m + tip * 0.9f;
    return squareIn(left, m, w - m - left, h - 2 * m);
}

// ---- Glyphs (in the units of a box) ----------------------------------------------------

void playGlyph(Graphics& g, const Box& b)
{
    // The triangle reaches from 0.39 to 0.75, so its box sits right of the middle, but its centre
    // of mass is at (0.39 + 0.39 + 0.75) / 3 = 0.51, which looks centred in a round face.
    fillIn(g, polyline(b, {{0.39f, 0.28f}, {0.39f, 0.72f}, {0.75f, 0.5f}}, true)
                  .createPathWithRoundedCorners(b.len(0.04f)),
           ink);
}

void stopGlyph(Graphics& g, const Box& b)
{
    // A start of 0.32 and a side of 0.36 end at 0.68, so the square is centred.
    Path p;
    p.addRoundedRectangle(b.at(0.32f, 0.32f).x, b.at(0.32f, 0.32f).y, b.len(0.36f), b.len(0.36f), b.len(0.04f));
    fillIn(g, p, ink);
}

// An arrow pointing down, turned by angle (clockwise) about the box's centre.
void arrowGlyph(Graphics& g, const Box& b, float pen, float angle, float reach = 0.23f)
{
    // The shaft runs reach above and below the centre: with 0.23 it goes from 0.27 to 0.73. The
    // head is sized from reach too, so a shorter arrow keeps its proportions.
    Path p = polyline(b, {{0.5f, 0.5f - reach}, {0.5f, 0.5f + reach}}, false);
    p.addPath(polyline(b, {{0.5f - reach * 0.8f, 0.5f + reach * 0.2f}, {0.5f, 0.5f + reach},
                           {0.5f + reach * 0.8f, 0.5f + reach * 0.2f}},
                       false));
    const auto centre = b.at(0.5f, 0.5f);
    // Turning about the box's centre keeps the arrow in place. An angle of -0.5 pi takes it from
    // down to right.
    p.applyTransform(juce::AffineTransform::rotation(angle, centre.x, centre.y));
    inkLine(g, p, pen);
}

void plusGlyph(Graphics& g, const Box& b, float pen)
{
    Path p = polyline(b, {{0.5f, 0.28f}, {0.5f, 0.72f}}, false);
    p.addPath(polyline(b, {{0.28f, 0.5f}, {0.72f, 0.5f}}, false));
    inkLine(g, p, pen);
}

void crossGlyph(Graphics& g, const Box& b, float pen, float reach = 0.17f)
{
    // reach is half the side of the cross: 0.17 spans 0.33 to 0.67.
    Path p = polyline(b, {{0.5f - reach, 0.5f - reach}, {0.5f + reach, 0.5f + reach}}, false);
    p.addPath(polyline(b, {{0.5f + reach, 0.5f - reach}, {0.5f - reach, 0.5f + reach}}, false));
    inkLine(g, p, pen);
}

void folderGlyph(Graphics& g, const Box& b, float pen)
{
    // The step along the upper edge, from 0.41 to 0.47, forms the folder's tab. The body is filled
    // first, so the arrow stands on paper.
    outlined(g, polyline(b, {{0.2f, 0.3f}, {0.41f, 0.3f}, {0.47f, 0.37f}, {0.8f, 0.37f}, {0.8f, 0.75f}, {0.2f, 0.75f}}, true)
                    .createPathWithRoundedCorners(b.len(0.03f)),
             pen);
    Path arrow = polyline(b, {{0.5f, 0.68f}, {0.5f, 0.47f}}, false);
    arrow.addPath(polyline(b, {{0.41f, 0.55f}, {0.5f, 0.46f}, {0.59f, 0.55f}}, false));
    inkLine(g, arrow, pen * 0.85f);
}

void diskGlyph(Graphics& g, const Box& b, float pen)
{
    // The slanted upper right corner marks it as a disk.
    outlined(g, polyline(b, {{0.25f, 0.25f}, {0.67f, 0.25f}, {0.75f, 0.33f}, {0.75f, 0.75f}, {0.25f, 0.75f}}, true)
                    .createPathWithRoundedCorners(b.len(0.03f)),
             pen);
    Path shutter;
    // The shutter starts at the body's upper edge, 0.25, so its ink runs into the outline.
    shutter.addRectangle(b.at(0.36f, 0.25f).x, b.at(0.36f, 0.25f).y, b.len(0.24f), b.len(0.15f));
    fillIn(g, shutter, ink);
    Path label;
    // The label ends at 0.54 + 0.21 = 0.75, on the body's lower edge, so the two lines fall
    // together.
    label.addRectangle(b.at(0.35f, 0.54f).x, b.at(0.35f, 0.54f).y, b.len(0.3f), b.len(0.21f));
    inkLine(g, label, pen * 0.7f);
}

void questionGlyph(Graphics& g, const Box& b, float pen, float height = 0.48f)
{
    // The lettering's question mark is 1.4 x-heights tall.
    const float xHeight = b.len(height) / 1.4f;
    // The baseline lies half the height below the middle, which centres the mark vertically. In
    // the 18 pixel icon the default height gives an x-height of about 6.2 pixels.
    letter(g, "?", b.at(0.5f, 0.0f).x, b.at(0.0f, 0.5f + height / 2).y, xHeight, pen, ink);
}

void powerGlyph(Graphics& g, const Box& b, float pen)
{
    Path p;
    const auto c = b.at(0.5f, 0.53f);
    // The ring leaves out 0.22 pi on each side of the top, about 79 degrees in all, and the
    // upright line passes through that opening without touching the ring.
    p.addCentredArc(c.x, c.y, b.len(0.22f), b.len(0.22f), 0.0f, 0.22f * pi, 1.78f * pi, true);
    p.addPath(polyline(b, {{0.5f, 0.24f}, {0.5f, 0.5f}}, false));
    inkLine(g, p, pen);
}

void exclamationGlyph(Graphics& g, const Box& b, float pen)
{
    inkLine(g, polyline(b, {{0.5f, 0.26f}, {0.5f, 0.57f}}, false), pen);
    // One and a half pens across, so the dot looks a little heavier than the bar above it.
    dot(g, b.at(0.5f, 0.72f), pen * 0.75f, ink);
}

void eyeGlyph(Graphics& g, const Box& b, float pen)
{
    Path almond;
    almond.startNewSubPath(b.at(0.1f, 0.5f));
    // The control points lie far outside the eye: a quadratic curve goes only half way towards its
    // control point, so the lids peak at 0.3 and 0.7.
    almond.quadraticTo(b.at(0.5f, 0.1f), b.at(0.9f, 0.5f));
    almond.quadraticTo(b.at(0.5f, 0.9f), b.at(0.1f, 0.5f));
    almond.closeSubPath();
    outlined(g, almond, pen);
    dot(g, b.at(0.5f, 0.5f), b.len(0.15f), ink);
    // Painted after the ink pupil, or it would be covered.
    dot(g, b.at(0.5f, 0.5f), b.len(0.055f), paper);
}

void microphoneGlyph(Graphics& g, const Box& b, float pen)
{
    Path holder;
    const auto c = b.at(0.5f, 0.47f);
    // From the left through the bottom to the right, the lower half of a ring. Its lowest point is
    // 0.47 + 0.21 = 0.68, where the stand begins.
    holder.addCentredArc(c.x, c.y, b.len(0.21f), b.len(0.21f), 0.0f, 1.5f * pi, 0.5f * pi, true);
    holder.addPath(polyline(b, {{0.5f, 0.68f}, {0.5f, 0.82f}}, false));
    holder.addPath(polyline(b, {{0.36f, 0.84f}, {0.64f, 0.84f}}, false));
    inkLine(g, holder, pen);
    Path capsule;
    // The corner radius 0.115 is half the width of 0.23, so both ends are half circles.
    capsule.addRoundedRectangle(b.at(0.385f, 0.13f).x, b.at(0.385f, 0.13f).y, b.len(0.23f), b.len(0.44f), b.len(0.115f));
    outlined(g, capsule, pen);
}

void speakerGlyph(Graphics& g, const Box& b, float pen, int waves)
{
    outlined(g, polyline(b, {{0.14f, 0.39f}, {0.29f, 0.39f}, {0.5f, 0.19f}, {0.5f, 0.81f}, {0.29f, 0.61f}, {0.14f, 0.61f}}, true)
                    .createPathWithRoundedCorners(b.len(0.02f)),
             pen);
    const auto c = b.at(0.5f, 0.5f);
    Path p;
    for (int i = 0; i < waves; ++i) {
        // A single wave gets a radius of its own, 0.22, between the 0.15 and 0.29 of a pair.
        const float r = b.len(waves == 1 ? 0.22f : 0.15f + 0.14f * static_cast<float>(i));
        // The arc is centred on 0.5 pi, so the waves open to the right, away from the horn.
        p.addCentredArc(c.x, c.y, r, r, 0.0f, 0.27f * pi, 0.73f * pi, true);
    }
    inkLine(g, p, pen);
}

// Struck through: the glyph is cut along the line, so a gap keeps the stroke apart from
// it without painting anything outside the glyph.
void struckThrough(Graphics& g, const Box& b, float pen, const std::function<void()>& glyph)
{
    const Path line = polyline(b, {{0.16f, 0.16f}, {0.84f, 0.84f}}, false);
    Path gap;
    // The gap is the area of a line three pens wide. As the stroke drawn at the end is one pen
    // wide, one pen of clear space remains on either side of it.
    roundStroke(pen * 3.0f).createStrokedPath(gap, line);
    Path keep;
    // Three times the box in each direction, with the box in the middle, so that the clip cuts
    // nothing from the glyph but the gap.
    keep.addRectangle(b.x - b.size, b.y - b.size, b.size * 3, b.size * 3);
    keep.addPath(gap);
    // With the even-odd rule a point inside both the rectangle and the gap counts as outside,
    // which turns the gap into a hole in the clip.
    keep.setUsingNonZeroWinding(false);
    {
        // Ends the clip with this block. The stroke below lies wholly within the gap and would
        // vanish if the clip were still set.
        Graphics::ScopedSaveState state(g);
        g.reduceClipRegion(keep);
        glyph();
    }
    inkLine(g, line, pen);
}

void padlockGlyph(Graphics& g, const Box& b, float pen, bool open)
{
    Path shackle;
    if (open) {
        // One leg reaches down to the body at 0.47 while the other stops at 0.3, in the air. The
        // whole shackle sits 0.09 higher than the closed one.
        shackle.startNewSubPath(b.at(0.66f, 0.47f));
        shackle.lineTo(b.at(0.66f, 0.24f));
        const auto c = b.at(0.5f, 0.24f);
        shackle.addCentredArc(c.x, c.y, b.len(0.16f), b.len(0.16f), 0.0f, 0.5f * pi, -0.5f * pi, false);
        shackle.lineTo(b.at(0.34f, 0.3f));
    } else {
        // Both legs end at 0.47, just below the body's upper edge at 0.46.
        shackle.startNewSubPath(b.at(0.34f, 0.47f));
        shackle.lineTo(b.at(0.34f, 0.33f));
        const auto c = b.at(0.5f, 0.33f);
        shackle.addCentredArc(c.x, c.y, b.len(0.16f), b.len(0.16f), 0.0f, 1.5f * pi, 2.5f * pi, false);
        shackle.lineTo(b.at(0.66f, 0.47f));
    }
    inkLine(g, shackle, pen);
    Path body;
    body.addRoundedRectangle(b.at(0.2f, 0.46f).x, b.at(0.2f, 0.46f).y, b.len(0.6f), b.len(0.4f), b.len(0.06f));
    // Drawn after the shackle, so the body covers the feet of its legs.
    outlined(g, body, pen);
    dot(g, b.at(0.5f, 0.62f), b.len(0.055f), ink);
    inkLine(g, polyline(b, {{0.5f, 0.63f}, {0.5f, 0.74f}}, false), pen * 0.8f);
}

void globeGlyph(Graphics& g, const Box& b, float pen)
{
    const auto c = b.at(0.5f, 0.5f);
    const float r = b.len(0.37f);
    outlined(g, ellipse(c, r, r), pen);
    // The meridian is an ellipse as tall as the globe, so it touches the rim at top and bottom.
    Path lines = ellipse(c, b.len(0.15f), r);
    lines.addPath(polyline(b, {{0.13f, 0.5f}, {0.87f, 0.5f}}, false));
    // Half the chord at 0.185 above or below the middle, by Pythagoras: about 0.32, so the
    // parallels run from 0.18 to 0.82 and end on the rim. It has to change along with the radius
    // and that distance.
    const float half = std::sqrt(0.37f * 0.37f - 0.185f * 0.185f);
    lines.addPath(polyline(b, {{0.5f - half, 0.315f}, {0.5f + half, 0.315f}}, false));
    lines.addPath(polyline(b, {{0.5f - half, 0.685f}, {0.5f + half, 0.685f}}, false));
    inkLine(g, lines, pen * 0.75f);
}

void pinFlatGlyph(Graphics& g, const Box& b, float pen)
{
    // Needle, body, head: each later part covers the end of the one before, so the joints need no
    // exact fit.
    inkLine(g, polyline(b, {{0.58f, 0.5f}, {0.92f, 0.5f}}, false), pen * 0.8f);
    Path body;
    body.addRectangle(b.at(0.28f, 0.37f).x, b.at(0.28f, 0.37f).y, b.len(0.3f), b.len(0.26f));
    outlined(g, body, pen);
    Path head;
    head.addRoundedRectangle(b.at(0.09f, 0.2f).x, b.at(0.09f, 0.2f).y, b.len(0.19f), b.len(0.6f), b.len(0.05f));
    outlined(g, head, pen);
}

void pinPushedGlyph(Graphics& g, const Box& b, float pen)
{
    // The needle ends at 0.8, just above the surface line at 0.84, and the width of the strokes
    // closes the gap.
    inkLine(g, polyline(b, {{0.12f, 0.84f}, {0.88f, 0.84f}}, false), pen);
    inkLine(g, polyline(b, {{0.5f, 0.6f}, {0.5f, 0.8f}}, false), pen * 0.8f);
    Path body;
    body.addRectangle(b.at(0.37f, 0.3f).x, b.at(0.37f, 0.3f).y, b.len(0.26f), b.len(0.3f));
    outlined(g, body, pen);
    Path head;
    head.addRoundedRectangle(b.at(0.2f, 0.1f).x, b.at(0.2f, 0.1f).y, b.len(0.6f), b.len(0.2f), b.len(0.05f));
    outlined(g, head, pen);
}

void magnifierGlyph(Graphics& g, const Box& b, float pen)
{
    // The handle starts just outside the lens, whose outline is drawn afterwards and covers the
    // round cap.
    inkLine(g, polyline(b, {{0.62f, 0.62f}, {0.86f, 0.86f}}, false), pen * 1.8f);
    const float r = b.len(0.26f);
    outlined(g, ellipse(b.at(0.42f, 0.42f), r, r), pen);
}

// ---- Icons -----------------------------------------------------------------------------

using Painter = std::function<void(Graphics&, float w, float h)>;

// The logo's mark: a V drawn as one stroke with a wave at each shoulder, in a ring.
Path markWave(Point<float> c, float r)
{
    Path p;
    // Laid out around (0, 0) in units of the ring's radius; the transform then scales it and moves
    // it to c. It reaches 0.62 to either side and so stays within the ring.
    p.startNewSubPath(-0.62f, 0.0f);
    p.cubicTo(-0.52f, -0.46f, -0.32f, -0.46f, -0.22f, -0.1f);
    p.lineTo(0.0f, 0.5f);
    p.lineTo(0.22f, -0.1f);
    p.cubicTo(0.32f, -0.46f, 0.52f, -0.46f, 0.62f, 0.0f);
    p.applyTransform(juce::AffineTransform::scale(r).translated(c.x, c.y));
    return p;
}

void paintLogo(Graphics& g, float w, float h)
{
    const float r = h * 0.43f;
    // The mark takes the square at the left, h wide; the name begins just right of it.
    const Point<float> c(h * 0.5f, h * 0.5f);
    fillIn(g, ellipse(c, r, r), violet);
    g.setColour(amber);
    g.drawEllipse(c.x - r * 0.9f, c.y - r * 0.9f, r * 1.8f, r * 1.8f, r * 0.07f);
    strokeIn(g, markWave(c, r), r * 0.15f, teal);
    const float xHeight = h * 0.2f;
    const float textLeft = h * 1.02f;
    float width = 0.0f;
    // Called for the width alone: the name's size depends on it, and the path is built again by
    // letter.
    lettering("velmora", width);
    // The name shrinks when the space to its right is too narrow. "velmora" is 6.89 x-heights
    // wide: at 270 by 109 there is room for 22.5 pixels each, so the wanted 21.8 stands.
    const float scale = std::min(xHeight, (w - textLeft - 4.0f) / width);
    // letter centres its text, so half the width is added to keep the left edge at textLeft.
    letter(g, "velmora", textLeft + width * scale / 2, h * 0.64f, scale, scale * 0.2f, deepViolet);
    g.setColour(amber);
    g.fillRoundedRectangle(textLeft, h * 0.76f, width * scale, scale * 0.12f, scale * 0.06f);
}

void paintLogoLarge(Graphics& g, float w, float h)
{
    const float r = h * 0.4f;
    const Point<float> c(h * 0.5f, h * 0.5f);
    g.setColour(violet);
    // The rings are stroked without a fill, so the picture stays transparent between its lines.
    g.drawEllipse(c.x - r, c.y - r, 2 * r, 2 * r, r * 0.05f);
    g.drawEllipse(c.x - r * 0.86f, c.y - r * 0.86f, r * 1.72f, r * 1.72f, r * 0.02f);
    strokeIn(g, markWave(c, r), r * 0.08f, teal);
    float width = 0.0f;
    lettering("velmora", width);
    const float textLeft = h * 1.05f;
    // The same fit with a margin of 40: at 1500 by 600 there is room for 120.5 pixels per
    // x-height, just over the wanted 120. A longer name or a wider mark would start to shrink it.
    const float scale = std::min(h * 0.2f, (w - textLeft - 40.0f) / width);
    letter(g, "velmora", textLeft + width * scale / 2, h * 0.6f, scale, scale * 0.12f, deepViolet);
    g.setColour(amber);
    g.drawLine(textLeft, h * 0.72f, textLeft + width * scale, h * 0.72f, scale * 0.05f);
}

void paintColourRamp(Graphics& g, float w, float h)
{
    // Violet at the left, teal in the middle, amber at the right. The picture is one pixel high,
    // as the colour changes along x only.
    juce::ColourGradient ramp(violet, 0, 0, amber, w, 0, false);
    ramp.addColour(0.5, teal);
    g.setGradientFill(ramp);
    g.fillRect(0.0f, 0.0f, w, h);
}

void paintMeterRamp(Graphics& g, float w, float h)
{
    // Position 0 is the top, so the stop at 0.3 puts yellow in the upper third and leaves most of
    // the height to the change into green.
    juce::ColourGradient ramp(Colour(0xffe8322c), 0, 0, Colour(0xff2fbf4a), 0, h, false);
    ramp.addColour(0.3, Colour(0xfff2c12e));
    g.setGradientFill(ramp);
    g.fillRect(0.0f, 0.0f, w, h);
    // Dark rows between segments, so a level reads as lit lamps.
    g.setColour(Colour(0x99000000));
    // One dark row after each seven lit ones. At 200 pixels the rows run from 7 to 199, which
    // makes 25 segments.
    for (float y = 7.0f; y < h; y += 8.0f)
        g.fillRect(0.0f, y, w, 1.0f);
}

void paintToolkitBadge(Graphics& g, float w, float h)
{
    g.setColour(labelFace);
    // The outline is 2.5 wide and centred on this edge, so the inset of 2 leaves it 0.75 pixels
    // clear of the image's border.
    g.fillRoundedRectangle(2.0f, 2.0f, w - 4, h - 4, 10.0f);
    g.setColour(labelEdge);
    g.drawRoundedRectangle(2.0f, 2.0f, w - 4, h - 4, 10.0f, 2.5f);
    letter(g, "juce", w / 2, h * 0.6f, h * 0.28f, h * 0.06f, labelText);
}

void paintLinkedCircles(Graphics& g, float, float)
{
    struct Node {
        float x, y, r;
    };
    // Positions and radii are pixels of the 140 by 145 picture and do not follow another size.
    const Node nodes[] = {{32, 30, 15}, {104, 38, 19}, {62, 88, 17}, {112, 114, 13}, {27, 124, 11}};
    // Pairs of indices into nodes; reordering the nodes changes which of them are linked.
    const int links[][2] = {{0, 1}, {0, 2}, {1, 2}, {2, 3}, {2, 4}, {1, 3}};
    const Colour faint(0x50969696);
    Path lines;
    for (const auto& link : links)
        lines.addPath(segment({nodes[link[0]].x, nodes[link[0]].y}, {nodes[link[1]].x, nodes[link[1]].y}));
    // The links are stroked as a single path: stroked one by one, their translucent colour would
    // darken wherever two of them meet.
    strokeIn(g, lines, 3.0f, faint);
    for (const auto& node : nodes) {
        fillIn(g, ellipse({node.x, node.y}, node.r, node.r), Colour(0x28969696));
        strokeIn(g, ellipse({node.x, node.y}, node.r, node.r), 4.0f, faint);
    }
}

void paintPopulationBars(Graphics& g, float, float h)
{
    const float heights[] = {58, 84, 40, 72, 50};
    const Colour colours[] = {teal, violet, amber, teal, violet};
    for (int i = 0; i < 5; ++i) {
        // Five pixels of bar and two of space: the bars run from 1.5 to 34.5 in the 36 pixel
        // width. The heights are pixels too, standing on a margin of 2.
        const float x = 1.5f + static_cast<float>(i) * 7.0f;
        g.setColour(colours[i]);
        g.fillRoundedRectangle(x, h - 2 - heights[i], 5.0f, heights[i], 2.0f);
    }
}

void paintNoImage(Graphics& g, float w, float h)
{
    g.setColour(labelFace);
    g.fillRoundedRectangle(1.0f, 1.0f, w - 2, h - 2, 4.0f);
    g.setColour(labelEdge);
    g.drawRoundedRectangle(1.0f, 1.0f, w - 2, h - 2, 4.0f, 1.2f);
    // Fixed sizes in pixels: the text is 7.83 x-heights wide, so at 6.6 it takes about 52 of the
    // 66 pixels.
    letter(g, "no image", w / 2, h * 0.64f, 6.6f, 1.35f, labelText);
}

// Makes a table painter out of a glyph. The glyph is copied into the returned function, which
// therefore does not depend on the argument's lifetime.
Painter roundIcon(std::function<void(Graphics&, const Box&, float pen)> glyph)
{
    return [glyph](Graphics& g, float w, float h) {
        const float pen = penFor(std::min(w, h));
        // The face is drawn while the arguments are evaluated, so it is finished before the glyph
        // paints on it.
        glyph(g, roundFace(g, w, h, pen), pen);
    };
}

// As roundIcon, but the box the glyph gets is the smaller square beside the tag's point. The pen
// still comes from the whole icon, so lines are as heavy as on other icons of that size.
Painter tagIcon(std::function<void(Graphics&, const Box&, float pen)> glyph)
{
    return [glyph](Graphics& g, float w, float h) {
        const float pen = penFor(std::min(w, h));
        glyph(g, tagFace(g, w, h, pen), pen);
    };
}

// Without a face under it the glyph gets the whole square, and whatever it does not paint stays
// transparent.
Painter plainIcon(std::function<void(Graphics&, const Box&, float pen)> glyph)
{
    return [glyph](Graphics& g, float w, float h) {
        const float pen = penFor(std::min(w, h));
        glyph(g, squareIn(0, 0, w, h), pen);
    };
}

void paintBreed(Graphics& g, float w, float h)
{
    const Box b = squareIn(0, 0, w, h);
    const float pen = penFor(b.size);
    const float r = b.len(0.19f);
    // The stem starts at 0.57, the lowest point of the circle drawn after it.
    Path female = polyline(b, {{0.35f, 0.57f}, {0.35f, 0.92f}}, false);
    female.addPath(polyline(b, {{0.24f, 0.79f}, {0.46f, 0.79f}}, false));
    inkLine(g, female, pen);
    outlined(g, ellipse(b.at(0.35f, 0.38f), r, r), pen);
    Path male = polyline(b, {{0.74f, 0.42f}, {0.9f, 0.26f}}, false);
    male.addPath(polyline(b, {{0.76f, 0.25f}, {0.91f, 0.25f}, {0.91f, 0.4f}}, false));
    inkLine(g, male, pen);
    // Drawn last: the two circles overlap, and this one is to lie in front.
    outlined(g, ellipse(b.at(0.6f, 0.56f), r, r), pen);
}

void paintKill(Graphics& g, float w, float h)
{
    const Box b = squareIn(0, 0, w, h);
    const float pen = penFor(b.size);
    // The bones go first, so the skull hides where they cross.
    Path bones = polyline(b, {{0.15f, 0.6f}, {0.85f, 0.92f}}, false);
    bones.addPath(polyline(b, {{0.85f, 0.6f}, {0.15f, 0.92f}}, false));
    inkLine(g, bones, pen * 1.3f);
    for (auto end : {Point<float>(0.13f, 0.58f), Point<float>(0.87f, 0.58f), Point<float>(0.13f, 0.94f),
                     Point<float>(0.87f, 0.94f)})
        dot(g, b.at(end.x, end.y), pen * 1.05f, ink);
    Path skull;
    const auto c = b.at(0.5f, 0.38f);
    // Anticlockwise from the lower right over the top to the lower left; the lines that follow
    // close the open bottom with the jaw.
    skull.addCentredArc(c.x, c.y, b.len(0.29f), b.len(0.28f), 0.0f, 0.83f * pi, -0.83f * pi, true);
    skull.lineTo(b.at(0.36f, 0.77f));
    skull.lineTo(b.at(0.64f, 0.77f));
    skull.closeSubPath();
    outlined(g, skull.createPathWithRoundedCorners(b.len(0.04f)), pen);
    dot(g, b.at(0.39f, 0.41f), b.len(0.075f), ink);
    dot(g, b.at(0.61f, 0.41f), b.len(0.075f), ink);
    fillIn(g, polyline(b, {{0.5f, 0.52f}, {0.46f, 0.6f}, {0.54f, 0.6f}}, true), ink);
    Path teeth = polyline(b, {{0.45f, 0.68f}, {0.45f, 0.77f}}, false);
    teeth.addPath(polyline(b, {{0.55f, 0.68f}, {0.55f, 0.77f}}, false));
    inkLine(g, teeth, pen * 0.6f);
}

void paintSaveAs(Graphics& g, float w, float h)
{
    const float pen = penFor(std::min(w, h));
    const Box face = roundFace(g, w, h, pen);
    // The disk fills the middle half of its box, so it lands between 0.28 and 0.64 across the face
    // and 0.34 and 0.70 down it, leaving the upper right for the mark.
    const Box disk {face.at(0.1f, 0.16f).x, face.at(0.1f, 0.16f).y, face.len(0.72f)};
    diskGlyph(g, disk, pen * 0.9f);
    // Overlaps the disk's box on purpose; the halo below separates the two.
    const Box mark {face.at(0.5f, 0.1f).x, face.at(0.5f, 0.1f).y, face.len(0.42f)};
    const float xHeight = mark.len(0.62f) / 1.4f;
    // A paper halo keeps the question mark readable over the disk.
    float width = 0.0f;
    Path q = lettering("?", width);
    q.applyTransform(juce::AffineTransform::scale(xHeight).translated(mark.at(0.5f, 0).x - width * xHeight / 2,
                                                                        mark.at(0, 0.82f).y));
    // The halo is 2.6 pens wide and the mark 0.9, so 0.85 of a pen of paper shows on each side.
    // The order matters: the halo would cover the mark.
    strokeIn(g, q, pen * 2.6f, paper);
    strokeIn(g, q, pen * 0.9f, ink);
}

void paintInfoArrow(Graphics& g, float w, float h, bool pointsLeft)
{
    const float pen = penFor(h);
    const float m = pen / 2 + 0.5f;
    const float headBack = w * 0.42f;
    Path arrow;
    arrow.startNewSubPath(m, h / 2);
    arrow.lineTo(headBack, m);
    arrow.lineTo(headBack, h * 0.22f);
    arrow.lineTo(w - m, h * 0.22f);
    arrow.lineTo(w - m, h * 0.78f);
    arrow.lineTo(headBack, h * 0.78f);
    arrow.lineTo(headBack, h - m);
    arrow.closeSubPath();
    arrow = arrow.createPathWithRoundedCorners(pen);
    // The arrow is built pointing left; for the other one each x becomes w - x.
    if (!pointsLeft)
        arrow.applyTransform(juce::AffineTransform::scale(-1.0f, 1.0f).translated(w, 0.0f));
    outlined(g, arrow, pen);
    // The "i" stands in the shaft, where it has the most room.
    const float iX = std::round((pointsLeft ? (headBack + w - m) / 2 : w - (headBack + w - m) / 2) * 2) / 2;
    // iX is rounded to half pixels to keep the upright sharp. At 35 by 27 the shaft's middle is
    // 24.13 and becomes 24, while the mirrored one, 10.87, becomes 11, so the two icons stay
    // mirror images.
    dot(g, {iX, h * 0.36f}, pen * 0.8f, ink);
    inkLine(g, segment({iX, h * 0.5f}, {iX, h * 0.66f}), pen);
}

void paintTab(Graphics& g, float w, float h, bool up)
{
    const float pen = penFor(h) * 1.1f;
    const float m = pen / 2 + 0.5f;
    Path tab;
    // The four flags round the upper corners only, so the tab stands square on its lower edge.
    tab.addRoundedRectangle(m, m, w - 2 * m, h - 2 * m, h * 0.35f, h * 0.35f, true, true, false, false);
    outlined(g, tab, pen);
    // Both triangles share these limits, so the two tabs differ only in direction.
    const float top = h * 0.32f, bottom = h * 0.72f;
    Path triangle;
    if (up)
        triangle.addTriangle(w * 0.37f, bottom, w * 0.63f, bottom, w * 0.5f, top);
    else
        triangle.addTriangle(w * 0.37f, top, w * 0.63f, top, w * 0.5f, bottom);
    fillIn(g, triangle, ink);
}

void paintConnector(Graphics& g, float w, float h)
{
    const float pen = penFor(w) * 1.1f;
    Path diamond;
    // Top, right, bottom, left. The fixed inset of 2.5 pixels leaves room for the outline, about
    // 1.9 wide in the 25 pixel icon.
    diamond.addQuadrilateral(w / 2, 2.5f, w - 2.5f, h / 2, w / 2, h - 2.5f, 2.5f, h / 2);
    outlined(g, diamond.createPathWithRoundedCorners(1.5f), pen);
    dot(g, {w / 2, h * 0.38f}, w * 0.09f, ink);
    dot(g, {w / 2, h * 0.62f}, w * 0.09f, ink);
}

void paintLockedContent(Graphics&g, float, float)
{
    // Nine by eleven pixels: drawn on the pixel grid, not scaled from the large padlock.
    Path shackle;
    shackle.startNewSubPath(2.6f, 5.5f);
    shackle.lineTo(2.6f, 3.5f);
    // Centre 4.5 and radius 1.9 put the ends of the arc at 2.6 and 6.4, on the two legs.
    shackle.addCentredArc(4.5f, 3.5f, 1.9f, 1.9f, 0.0f, 1.5f * pi, 2.5f * pi, false);
    shackle.lineTo(6.4f, 5.5f);
    strokeIn(g, shackle, 1.3f, ink);
    Path body;
    body.addRoundedRectangle(0.5f, 5.0f, 8.0f, 5.5f, 1.0f);
    // Solid ink instead of an outlined body: at this size an outline would leave hardly any face.
    fillIn(g, body, ink);
    g.setColour(paper);
    // Exactly the pixel column from 4 to 5, so the keyhole has sharp sides.
    g.fillRect(4.0f, 6.5f, 1.0f, 2.5f);
}

void paintClearList(Graphics& g, float w, float h)
{
    const float pen = penFor(std::min(w, h));
    const float m = pen / 2 + 0.5f;
    Path square;
    square.addRoundedRectangle(m, m, w - 2 * m, h - 2 * m, w * 0.16f);
    outlined(g, square, pen);
    // The cross is laid out in the whole square, as on a round face, and so keeps clear of the
    // outline.
    crossGlyph(g, squareIn(0, 0, w, h), pen);
}

// Shared by the plug and the keyboard icon, which pass the same baseline and x-height, so the word
// sits alike in both. At 29 pixels it is about 16.6 wide.
void midiWord(Graphics& g, float w, float baseline, float xHeight, float pen)
{
    letter(g, "midi", w / 2, baseline, xHeight, pen, ink);
}

void paintMidiPlug(Graphics& g, float w, float h)
{
    const float pen = penFor(std::min(w, h)) * 0.85f;
    midiWord(g, w, h * 0.34f, h * 0.19f, pen);
    // The plug's lowest point is at 0.95 of the height. With half the pen added it ends at about
    // 28.4 of 29 pixels, so there is little room to enlarge it.
    const Point<float> c(w / 2, h * 0.7f);
    const float r = h * 0.25f;
    outlined(g, ellipse(c, r, r), pen);
    // Three pins on the upper half, at the top and about 59 degrees to either side.
    for (float a : {-0.33f * pi, 0.0f, 0.33f * pi})
        dot(g, c.getPointOnCircumference(r * 0.55f, a), pen * 0.7f, ink);
    g.setColour(ink);
    // The notch runs from 0.55 of the radius down to the rim and joins the outline.
    g.fillRect(c.x - pen * 0.8f, c.y + r * 0.55f, pen * 1.6f, r * 0.45f);
}

void paintMidiKeys(Graphics& g, float w, float h)
{
    const float pen = penFor(std::min(w, h)) * 0.85f;
    midiWord(g, w, h * 0.34f, h * 0.19f, pen);
    // The bottom leaves half the pen and one pixel free, so the outline is not cut off.
    const float left = w * 0.15f, right = w * 0.85f, top = h * 0.5f, bottom = h - pen / 2 - 1.0f;
    Path keyboard;
    keyboard.addRoundedRectangle(left, top, right - left, bottom - top, 1.0f);
    outlined(g, keyboard, pen);
    const float key = (right - left) / 4;
    Path gaps;
    for (int i = 1; i < 4; ++i)
        gaps.addPath(segment({left + key * static_cast<float>(i), top}, {left + key * static_cast<float>(i), bottom}));
    strokeIn(g, gaps, pen * 0.6f, ink);
    g.setColour(ink);
    // Black keys on the first two of the three lines only, as between C and F. Each is 0.6 of a
    // white key wide and centred on its line.
    for (int i = 1; i < 3; ++i)
        g.fillRect(left + key * static_cast<float>(i) - key * 0.3f, top, key * 0.6f, (bottom - top) * 0.58f);
}

void paintMidiMap(Graphics& g, float w, float h)
{
    const float pen = penFor(h) * 0.75f;
    const float m = pen / 2 + 0.5f;
    Path plate;
    // The plate has the shape of the whole icon, with the outline kept inside by m.
    plate.addRoundedRectangle(m, m, w - 2 * m, h - 2 * m, h * 0.22f);
    outlined(g, plate, pen);
    // The text is 7.48 x-heights wide, about 48 of the plate's 60 pixels.
    letter(g, "midi map", w / 2, h * 0.62f, h * 0.22f, pen, ink);
}

// One row of the table. drawPng reads the size, the alpha flag and the painter, and main uses the
// number and the text for the generated names and comments.
struct Icon {
    // Must be unique: it names the PNG file and the byte array and becomes a case label, so a
    // second use would overwrite the file and break the generated switch.
    int number;
    int width, height;
    bool rgbOnly;        // stored without alpha
    // Goes into a line comment of the generated source, so it must not contain a line break.
    const char* picture;
    Painter paint;
};

// Every icon, by number; sizes are the ones the windows lay out around.
std::vector<Icon> iconTable()
{
    namespace N = quillmere::QMIcon;
    // Painters are values, so one can stand in several rows: each microphone painter below serves
    // both 29 and 18 pixels and takes its pen from the size.
    auto playIcon = roundIcon([](Graphics& g, const Box& b, float) { playGlyph(g, b); });
    auto stopIcon = roundIcon([](Graphics& g, const Box& b, float) { stopGlyph(g, b); });
    // The glyph is passed as it is because its parameters match. Glyphs with an additional default
    // parameter, such as crossGlyph, need a lambda, as defaults do not carry over to a function
    // object.
    auto microphoneIcon = plainIcon(microphoneGlyph);
    auto microphoneOffIcon = plainIcon([](Graphics& g, const Box& b, float pen) {
        // Capturing by reference is enough here: struckThrough calls the glyph before it returns.
        struckThrough(g, b, pen, [&] { microphoneGlyph(g, b, pen); });
    });
    auto speakerIcon = [](int waves) {
        // waves is captured by value, since the painter runs long after speakerIcon has returned.
        return plainIcon([waves](Graphics& g, const Box& b, float pen) { speakerGlyph(g, b, pen, waves); });
    };
    auto speakerOffIcon = [](int waves) {
        return plainIcon([waves](Graphics& g, const Box& b, float pen) {
            struckThrough(g, b, pen, [&] { speakerGlyph(g, b, pen, waves); });
        });
    };
    // The order of the rows is only the order of writing; lookup goes by number. The large
    // loudspeakers have two waves and the small ones one, as two would crowd 18 pixels.
    return {
        {N::logoLarge, 1500, 600, false, "logo, line drawing, large", paintLogoLarge},
        {N::colourRamp, 100, 1, false, "colour ramp of the palette", paintColourRamp},
        {N::logo, 270, 109, false, "logo in colour", paintLogo},
        {N::meterRamp, 20, 200, true, "meter ramp, green at the bottom to red at the top", paintMeterRamp},
        {N::toolkitBadge, 140, 86, false, "toolkit badge", paintToolkitBadge},
        {N::linkedCircles, 140, 145, false, "faint linked circles", paintLinkedCircles},
        {N::play, 49, 49, false, "play: triangle in a circle", playIcon},
        {N::stop, 47, 47, false, "stop: square in a circle", stopIcon},
        {N::openTag, 46, 46, false, "open: folder with up arrow on a tag", tagIcon(folderGlyph)},
        {N::clearTag, 41, 25, false, "clear: cross on a tag",
         tagIcon([](Graphics& g, const Box& b, float pen) { crossGlyph(g, b, pen, 0.2f); })},
        {N::saveTag, 46, 46, false, "save: disk on a tag", tagIcon(diskGlyph)},
        {N::menuDown, 20, 20, false, "down arrow in a circle",
         roundIcon([](Graphics& g, const Box& b, float pen) { arrowGlyph(g, b, pen, 0.0f, 0.21f); })},
        {N::breed, 51, 49, false, "breed: female and male signs", paintBreed},
        {N::kill, 34, 33, false, "kill: skull and crossbones", paintKill},
        {N::saveTagSmall, 33, 35, false, "save: disk on a tag, small", tagIcon(diskGlyph)},
        {N::populationBars, 36, 94, false, "vertical bar pattern", paintPopulationBars},
        {N::add, 29, 29, false, "plus in a circle", roundIcon(plusGlyph)},
        {N::remove, 29, 29, false, "cross in a circle",
         roundIcon([](Graphics& g, const Box& b, float pen) { crossGlyph(g, b, pen); })},
        {N::openRound, 29, 29, false, "open: folder with up arrow in a circle", roundIcon(folderGlyph)},
        {N::saveRound, 29, 29, false, "save: disk in a circle", roundIcon(diskGlyph)},
        {N::saveAsRound, 29, 29, false, "save as: disk with a question mark in a circle", paintSaveAs},
        {N::help, 18, 18, false, "question mark in a circle",
         roundIcon([](Graphics& g, const Box& b, float pen) { questionGlyph(g, b, pen); })},
        {N::power, 18, 18, false, "power switch in a circle", roundIcon(powerGlyph)},
        {N::attention, 29, 29, false, "exclamation mark in a circle", roundIcon(exclamationGlyph)},
        {N::eye, 29, 29, false, "eye", plainIcon(eyeGlyph)},
        {N::microphone, 29, 29, false, "microphone", microphoneIcon},
        {N::microphoneSmall, 18, 18, false, "microphone, small", microphoneIcon},
        {N::speaker, 29, 29, false, "loudspeaker", speakerIcon(2)},
        {N::speakerSmall, 18, 18, false, "loudspeaker, small", speakerIcon(1)},
        {N::microphoneOff, 29, 29, false, "microphone struck through", microphoneOffIcon},
        {N::microphoneOffSmall, 18, 18, false, "microphone struck through, small", microphoneOffIcon},
        {N::speakerOff, 29, 29, false, "loudspeaker struck through", speakerOffIcon(2)},
        {N::speakerOffSmall, 18, 18, false, "loudspeaker struck through, small", speakerOffIcon(1)},
        {N::hideInfo, 35, 27, false, "hide information: left arrow with i",
         [](Graphics& g, float w, float h) { paintInfoArrow(g, w, h, true); }},
        {N::showInfo, 35, 27, false, "show information: right arrow with i",
         [](Graphics& g, float w, float h) { paintInfoArrow(g, w, h, false); }},
        {N::tabDown, 27, 13, false, "downward triangle on a tab", [](Graphics& g, float w, float h) { paintTab(g, w, h, false); }},
        {N::tabUp, 27, 13, false, "upward triangle on a tab", [](Graphics& g, float w, float h) { paintTab(g, w, h, true); }},
        {N::padlockClosed, 25, 25, false, "closed padlock",
         plainIcon([](Graphics& g, const Box& b, float pen) { padlockGlyph(g, b, pen, false); })},
        {N::padlockOpen, 25, 25, false, "open padlock",
         plainIcon([](Graphics& g, const Box& b, float pen) { padlockGlyph(g, b, pen, true); })},
        {N::noImage, 66, 25, false, "label with the words no image", paintNoImage},
        {N::connector, 25, 60, false, "diamond with two dots", paintConnector},
        {N::lockedContent, 9, 11, false, "small closed padlock", paintLockedContent},
        {N::clearList, 21, 21, false, "cross in a square", paintClearList},
        {N::pinFlat, 18, 18, false, "pin lying flat", plainIcon(pinFlatGlyph)},
        {N::pinPushed, 18, 18, false, "pin pushed in", plainIcon(pinPushedGlyph)},
        {N::web, 29, 29, false, "globe", plainIcon(globeGlyph)},
        {N::midiPlug, 29, 29, false, "midi with a plug", paintMidiPlug},
        {N::midiKeys, 29, 29, false, "midi with a keyboard", paintMidiKeys},
        {N::midiMap, 60, 29, false, "the words midi map", paintMidiMap},
        {N::search, 25, 25, false, "magnifying glass", plainIcon(magnifierGlyph)},
        {N::forward, 29, 29, false, "right arrow in a circle",
         roundIcon([](Graphics& g, const Box& b, float pen) { arrowGlyph(g, b, pen, -0.5f * pi); })},
    };
}

juce::MemoryBlock drawPng(const Icon& icon)
{
    // The image starts cleared: transparent with alpha, black without, so a painter for an rgbOnly
    // icon has to cover the whole area.
    juce::Image image(icon.rgbOnly ? juce::Image::RGB : juce::Image::ARGB, icon.width, icon.height, true);
    {
        // The context ends with this block, so that drawing is complete before the pixels are
        // encoded.
        Graphics g(image);
        icon.paint(g, static_cast<float>(icon.width), static_cast<float>(icon.height));
    }
    juce::MemoryOutputStream png;
    juce::PNGImageFormat().writeImageToStream(image, png);
    return png.getMemoryBlock();
}


} // namespace

int main(int argc, char** argv)
{
    // A wrong call answers 2, a failure to write answers 1, so a build step can tell them apart.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <generated .cpp> <png folder>\n", argv[0]);
        return 2;
    }
    // A relative path is taken from the working directory, an absolute one as it stands.
    const juce::File source(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]));
    // A folder that already exists counts as success.
    if (!folder.createDirectory()) {
        std::fprintf(stderr, "cannot make %s\n", argv[2]);
        return 1;
    }

    // Filled side by side, one array and one case per icon, and put together after the loop.
    std::string arrays, cases;
    for (const auto& icon : iconTable()) {
        const auto png = drawPng(icon);
        // At least two digits, so number 7 becomes icon_07. The same name serves the file and the
        // C++ array.
        const auto name = juce::String::formatted("icon_%02d", icon.number);
        // A failure here ends the run before the source is written; PNG files written earlier stay
        // in the folder.
        if (!folder.getChildFile(name + ".png").replaceWithData(png.getData(), png.getSize())) {
            std::fprintf(stderr, "cannot write %s.png\n", name.toRawUTF8());
            return 1;
        }
        const std::string id = name.toStdString();
        arrays += "// " + std::to_string(icon.number) + ": " + icon.picture + ", " + std::to_string(icon.width) +
                  " x " + std::to_string(icon.height) + "\nconst unsigned char " + id + "[] = {";
        velmora_painter::appendByteRows(arrays, png.getData(), png.getSize());
        arrays += "\n};\n\n";
        // The size is left to sizeof in the generated code, so it always matches the array it
        // stands beside.
        cases += "    case " + std::to_string(icon.number) + ":\n        return {" + id + ", static_cast<int>(sizeof " + id +
                 ")};\n";
    }

    juce::String text;
    // The arrays go into an unnamed namespace and are reached through find alone. A number without
    // an icon falls to the default and gets an empty blob.
    text << "// Written by the icon painter (resources/icons/IconPainter.cpp) at build time.\n"
         << "#include \"ui/toolkit/QMIconData.h\"\n\n"
         << "namespace quillmere {\n\nnamespace {\n\n"
         << juce::String(arrays) << "} // namespace\n\n"
         << "QMIconData::Blob QMIconData::find(int number)\n{\n    switch (number) {\n"
         << juce::String(cases) << "    default:\n        return {};\n    }\n}\n\n} // namespace quillmere\n";
    // Comes last, after each icon has been drawn and its PNG written.
    if (!velmora_painter::writeIfChanged(source, text)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
