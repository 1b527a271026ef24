/*
 * Gives JUCE's widgets this program's look and manages the colours behind it. One table supplies
 * the default colours, and setting a colour through setCustomColour also records its id in
 * customColourIds, the list that saving and randomising walk. A scheme's text travels from
 * applyColourSchemeText to applyColourMapXml, which checks the form and the numbers before it sets
 * a first colour, so a refused scheme changes nothing. createColourMapXml writes the same list
 * back out in a form that applyColourMapXml accepts. The paint methods look their colours up while
 * drawing, so a new scheme shows at the next repaint, and several of them pass a face colour
 * through baseColour for focus, mouse and press.
 */
#include "ui/toolkit/QMLookAndFeel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/QMRandom.h"
#include "foundation/QMString.h"

namespace quillmere {

namespace {

using juce::Colour;

// One row of the default table, handed to setCustomColour by resetColoursToDefault.
struct ColourEntry {
    int colourId;
    // Alpha is the top byte, followed by red, green and blue: 0xCC000000 is black at alpha 204,
    // and 0x00000000 is fully transparent.
    uint32_t argb;
};

// The default colours, in the order they are applied: it is also the order of the
// customisable-id list, and so of every scheme a new look-and-feel writes. The JUCE rows
// that repeat JUCE's own defaults are here so that those colours are saved, loaded and
// randomised like ours.
const ColourEntry kDefaultColours[] = {
    { patchEditorBackgroundColourId, 0xFF000000 },
    { patchEditorForegroundColourId, 0xFFFFFFFF },
    { windowBackgroundUpperColourId, 0xFF754E00 },
    { spareColour04Id, 0xFFF87431 },
    { sliderTrackColourId, 0xCC000000 },
    { sliderForegroundColourId, 0xFF00FF00 },
    { sliderKnobColourId, 0xFFE49B0F },
    { menuColourId, 0xCCD0F0C0 },
    { buttonFaceColourId, 0xFFFFCA27 },
    { buttonIconTintColourId, 0xFF87CEFA },
    { panelBackgroundUpperColourId, 0xFF043C04 },
    { spareColour19Id, 0xFF963200 },
    { titleBarColourId, 0xFF009000 },
    { highlightEdgeColourId, 0xFFFFFF00 },
    { emphasisEdgeColourId, 0xFFFFFF00 },
    { spareColour10Id, 0xFFFFFF00 },
    { spareColour11Id, 0xFFFFFF00 },
    { spareColour12Id, 0xFFFFFF00 },
    { spareColour13Id, 0xFFFFFF00 },
    { spareColour14Id, 0xFFFFFF00 },
    { spareColour15Id, 0xFFFFFF00 },
    { spareColour16Id, 0xFFFFFF00 },
    { spareColour17Id, 0xFFFFFF00 },
    { userSelectionColourId, 0xFFFF8C00 },
    { juce::TextButton::buttonColourId, 0xFFFFA800 },
    { juce::TextButton::buttonOnColourId, 0xFF4444FF },
    { juce::TextButton::textColourOnId, 0xFF000000 },
    { juce::ComboBox::buttonColourId, 0xFFBBBBFF },
    { juce::ComboBox::outlineColourId, 0xB2808080 },
    { juce::ToggleButton::textColourId, 0xFF000000 },
    { juce::TextEditor::backgroundColourId, 0xFFFFFFFF },
    { juce::TextEditor::textColourId, 0xFF000000 },
    { juce::TextEditor::highlightColourId, 0x401111EE },
    { juce::TextEditor::highlightedTextColourId, 0xFF000000 },
    { juce::TextEditor::outlineColourId, 0x00000000 },
    { juce::TextEditor::focusedOutlineColourId, 0xFFFFA800 },
    { juce::TextEditor::shadowColourId, 0x38000000 },
    { juce::Label::backgroundColourId, 0x00000000 },
    { juce::Label::textColourId, 0xFF000000 },
    { juce::Label::outlineColourId, 0x00000000 },
    { juce::ScrollBar::backgroundColourId, 0x00000000 },
    { juce::ScrollBar::thumbColourId, 0xFFFFFFFF },
    { juce::ScrollBar::trackColourId, 0xFFFFFFFF },
    { juce::TreeView::linesColourId, 0x4C000000 },
    { juce::TreeView::backgroundColourId, 0x00000000 },
    { juce::PopupMenu::backgroundColourId, 0xFF99FF00 },
    { juce::PopupMenu::textColourId, 0xFF000000 },
    { juce::PopupMenu::headerTextColourId, 0xFF000000 },
    { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
    { juce::PopupMenu::highlightedBackgroundColourId, 0x991111AA },
    { juce::ComboBox::textColourId, 0xFF000000 },
    { juce::ComboBox::backgroundColourId, 0xFFFFFFFF },
    { juce::ComboBox::arrowColourId, 0x99000000 },
    { juce::ListBox::backgroundColourId, 0xFFFFFFFF },
    { juce::ListBox::outlineColourId, 0xB2808080 },
    { juce::ListBox::textColourId, 0xFF000000 },
    { juce::Slider::backgroundColourId, 0x00000000 },
    { juce::Slider::thumbColourId, 0xFFFFA800 },
    { juce::Slider::trackColourId, 0x7F0F1800 },
    { juce::Slider::rotarySliderFillColourId, 0x7F0000FF },
    { juce::Slider::rotarySliderOutlineColourId, 0x66000000 },
    { juce::Slider::textBoxTextColourId, 0xFF000000 },
    { juce::Slider::textBoxBackgroundColourId, 0xFFA50000 },
    { juce::Slider::textBoxHighlightColourId, 0x401111EE },
    { juce::Slider::textBoxOutlineColourId, 0xB2808080 },
    { juce::AlertWindow::backgroundColourId, 0xFFEDEDED },
    { juce::AlertWindow::textColourId, 0xFF000000 },
    { juce::AlertWindow::outlineColourId, 0xFF666666 },
    { juce::ProgressBar::backgroundColourId, 0xFFEEEEEE },
    { juce::ProgressBar::foregroundColourId, 0xFFAAAAEE },
    { juce::TooltipWindow::backgroundColourId, 0xFFEEEEBB },
    { juce::TooltipWindow::textColourId, 0xFF000000 },
    { juce::TooltipWindow::outlineColourId, 0x4C000000 },
    { juce::Toolbar::backgroundColourId, 0xFFF6F8F9 },
    { juce::Toolbar::separatorColourId, 0x4C000000 },
    { juce::Toolbar::buttonMouseOverBackgroundColourId, 0x4C0000FF },
    { juce::Toolbar::buttonMouseDownBackgroundColourId, 0x800000FF },
    { juce::Toolbar::labelTextColourId, 0xFF000000 },
    { juce::Toolbar::editingModeOutlineColourId, 0xFFFF0000 },
    { juce::HyperlinkButton::textColourId, 0xCC1111EE },
    { juce::GroupComponent::outlineColourId, 0x66000000 },
    { juce::GroupComponent::textColourId, 0xFF000000 },
    { juce::DirectoryContentsDisplayComponent::highlightColourId, 0x401111EE },
    { juce::DirectoryContentsDisplayComponent::textColourId, 0xFF000000 },
    // LassoComponent's lassoFillColourId and lassoOutlineColourId (a class template, so
    // its ids cannot be named without an item type).
    { 0x1000440, 0x66DDDDDD },
    { 0x1000441, 0x99111111 },
    { juce::FileSearchPathListComponent::backgroundColourId, 0xFFFFFFFF },
};
// Adding or dropping a row stops the build here until the count is changed with it, so the table
// cannot change length unnoticed.
static_assert(sizeof(kDefaultColours) / sizeof(kDefaultColours[0]) == 87, "the default table has 87 colours");

// Colour-scheme names.
const char* const kRootTag = "look_and_feel_settings";
// A scheme nests the root, then the map, then one entry for each colour. applyColourSchemeText
// also searches raw text for the root and map names, spelled out there as literals, so a change of
// either name has to be made in both places.
const char* const kMapTag = "customized_color_map";
const char* const kEntryTag = "custom_color";

// The base colour of a face or knob: more saturated with keyboard focus, less without,
// then made to stand out while pressed, and a little while the mouse is over it.
Colour baseColour(Colour colour, bool hasFocus, bool isMouseOver, bool isDown)
{
    // JUCE limits the product to 1: a saturation of 0.8 becomes 1 with focus (0.8 * 1.3 = 1.04)
    // and 0.72 without. A grey has no saturation to multiply, so it looks the same either way.
    const Colour base = colour.withMultipliedSaturation(hasFocus ? 1.3f : 0.9f);
    // Tested before the mouse-over case because a pressed button normally has the mouse over it
    // too; the other way round the weaker contrast would win.
    if (isDown)
        return base.contrasting(0.2f);
    if (isMouseOver)
        return base.contrasting(0.1f);
    return base;
}

// A glossy face: a rounded rectangle (square on the flat sides) lit from above, with a
// sharp change of light across its middle, outlined in translucent black.
void drawShinyShape(juce::Graphics& g, float x, float y, float w, float h, float maxCornerSize, Colour base,
                    float strokeWidth, bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom)
{
    // Nothing is drawn when the shape is hardly larger than its own outline, which also covers
    // zero and negative sizes. With a stroke of 0.4 the limit is 0.44.
    if (w <= strokeWidth * 1.1f || h <= strokeWidth * 1.1f)
        return;
    // A corner may take up at most half of the shorter side, or opposite corners would overlap.
    // The menu bar passes 0 and so gets square corners.
    const float corner = std::min({ maxCornerSize, w * 0.5f, h * 0.5f });
    juce::Path outline;
    // The four flags are top left, top right, bottom left and bottom right. A corner is rounded
    // when neither of the two edges that meet in it is flat, so flatOnLeft alone squares both left
    // corners.
    outline.addRoundedRectangle(x, y, w, h, corner, corner, !(flatOnLeft || flatOnTop), !(flatOnRight || flatOnTop),
                                !(flatOnLeft || flatOnBottom), !(flatOnRight || flatOnBottom));
    juce::ColourGradient light(base, 0.0f, y, base.overlaidWith(Colour(0x070000FF)), 0.0f, y + h, false);
    // The stops at 0.5 and 0.51 lie so close together that the light tint turns into the dark one
    // almost at once, which makes the sharp line across the middle. On a shape 20 high the change
    // takes 0.2 of a pixel.
    light.addColour(0.5, base.overlaidWith(Colour(0x33FFFFFF)));
    light.addColour(0.51, base.overlaidWith(Colour(0x110000FF)));
    g.setGradientFill(light);
    g.fillPath(outline);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.strokePath(outline, juce::PathStrokeType(strokeWidth));
}

// ---- checking a scheme's text ----
//
// The XML reader is forgiving by design: it reads what it can of a cut-off or garbled
// text. A colour scheme is applied whole or not at all, so its text is checked first
// against the form the writer produces: complete tags, every element closed in order,
// attributes written name="value" (a value that the reader would end early, or a blank
// that it would take into a name, is refused), comments and declarations closed.

bool isNameByte(char c)
{
    // These bytes end a name. The rest belong to it, including the bytes of UTF-8 letters outside
    // ASCII, and the zero byte is listed so that a name stops there.
    switch (c) {
    case 0: case ' ': case '\t': case '\r': case '\n':
    case '/': case '<': case '>': case '=': case '"': case '\'':
        return false;
    default:
        return true;
    }
}

bool startsAt(const char* text, int32_t length, int32_t position, const char* prefix)
{
    const int32_t n = static_cast<int32_t>(std::strlen(prefix));
    // The remaining length is compared first, so memcmp does not read past the end when the text
    // stops in the middle of a prefix.
    return length - position >= n && std::memcmp(text + position, prefix, static_cast<size_t>(n)) == 0;
}

// Position just past terminator, searched from from; -1 when the text ends first.
int32_t pastTerminator(const char* text, int32_t length, int32_t from, const char* terminator)
{
    const int32_t n = static_cast<int32_t>(std::strlen(terminator));
    // The start of the search is held within the text. std::search returns the end of the range
    // when it finds nothing, which is what the next line turns into -1.
    const char* found = std::search(text + std::min(from, length), text + length, terminator, terminator + n);
    return found == text + length ? -1 : static_cast<int32_t>(found - text) + n;
}

// Walks the text once with a stack of the names still open: an opening tag pushes its name, and a
// closing tag must match the top and pops it. An element a holding an element b passes when b is
// closed before a; if a is closed first, the top is still b and the text is refused.
bool isWellFormed(const char* text, int32_t length)
{
    std::vector<std::string> open;
    int elements = 0;
    int32_t i = 0;
    while (i < length) {
        // A zero byte inside the given length is refused here and in attribute values. In a name
        // it ends the name and then fails the test on the byte that follows.
        if (text[i] == 0)
            return false;
        // Text between tags is stepped over without a check; it has no influence on the result.
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // The order of the tests matters: a comment and a CDATA section also start with the two
        // characters of a plain declaration, so the declaration has to be tried last. Tried first,
        // it would end a comment at any '>' inside it.
        const char* terminator = startsAt(text, length, i, "<!--")          ? "-->"
                                 : startsAt(text, length, i, "<![CDATA[") ? "]]>"
                                 : startsAt(text, length, i, "<?")        ? "?>"
                                 : startsAt(text, length, i, "<!")        ? ">"
                                                                          : nullptr;
        if (terminator != nullptr) {
            // Jumps over the whole section, so tags written inside a comment or CDATA are neither
            // counted nor matched. A text that holds nothing else therefore ends with no elements
            // and is refused.
            i = pastTerminator(text, length, i + 2, terminator);
            if (i < 0)
                return false;
            continue;
        }

        // From here j reads ahead through one tag while i stays on its opening bracket, until the
        // tag is complete and i moves past it.
        int32_t j = i + 1;
        const bool closing = j < length && text[j] == '/';
        if (closing)
            ++j;
        const int32_t nameStart = j;
        while (j < length && isNameByte(text[j]))
            ++j;
        // Refuses a bracket with no name after it and a text that ends within or right after the
        // name. Past this point text[j] may be read.
        if (j == nameStart || j >= length)
            return false;
        const std::string name(text + nameStart, static_cast<size_t>(j - nameStart));

        if (closing) {
            while (j < length && text[j] == ' ')
                ++j;
            // The name must be that of the innermost open element. The test for an empty stack
            // comes before back(), which must not be called on an empty vector.
            if (j >= length || text[j] != '>' || open.empty() || open.back() != name)
                return false;
            open.pop_back();
            i = j + 1;
            continue;
        }

        // The reader ends a name at a blank only: a tab or line break there would become
        // part of the name.
        if (text[j] != ' ' && text[j] != '>' && text[j] != '/')
            return false;
        // Set when the element closes itself with a slash, in which case it has no closing tag to
        // wait for and is not pushed.
        bool empty = false;
        // Each turn starts right behind the name or behind an attribute's closing quote and reads
        // at most one attribute. For an element with x="1" and a closing slash, the first turn
        // skips the blank and reads the attribute, and the second finds the slash and ends the
        // loop.
        for (;;) {
            if (j >= length)
                return false;
            const char c = text[j];
            if (c == '>')
                break;
            // A slash counts only with '>' directly after it. Stepping j onto that '>' leaves both
            // ways out of the loop at the same spot, which the code after the loop relies on.
            if (c == '/') {
                if (j + 1 >= length || text[j + 1] != '>')
                    return false;
                empty = true;
                ++j;
                break;
            }
            if (c != ' ' && c != '\t')
                return false;
            while (j < length && (text[j] == ' ' || text[j] == '\t'))
                ++j;
            if (j >= length)
                return false;
            // Blanks before the end of a tag are allowed; the top of the loop deals with the end
            // itself.
            if (text[j] == '>' || text[j] == '/')
                continue;
            const int32_t attributeStart = j;
            while (j < length && isNameByte(text[j]))
                ++j;
            // The equals sign must touch the name and the double quote must touch the equals sign,
            // so blanks around it and single-quoted values are refused. The length test covers the
            // read of text[j + 1].
            if (j == attributeStart || j + 1 >= length || text[j] != '=' || text[j + 1] != '"')
                return false;
            j += 2;
            while (j < length && text[j] != '"') {
                // Raw angle brackets are refused inside a value. This also catches most cases of a
                // lost closing quote, since the scan then runs into the tag's own '>'.
                if (text[j] == '<' || text[j] == '>' || text[j] == 0)
                    return false;
                ++j;
            }
            if (j >= length)
                return false;
            ++j; // past the closing quote: a blank, '/' or '>' must follow
            if (j < length && text[j] != ' ' && text[j] != '\t' && text[j] != '/' && text[j] != '>')
                return false;
        }
        ++elements;
        if (!empty)
            open.push_back(name);
        // j stands on the tag's '>' here, whether or not a slash came before it.
        i = j + 1;
    }
    // Elements left on the stack mean the text was cut short. Requiring at least one element
    // refuses empty text and plain prose.
    return open.empty() && elements > 0;
}

// An attribute that is present must be a decimal number from low to high; an absent one
// (or an empty value, which the reader takes as absent) is fine and reads its default.
bool isNumberInRange(const QMXmlElement& element, const char* name, int64_t low, int64_t high)
{
    const QMSmartPtr<QMString> value = element.getStringAttribute(name);
    if (!value)
        return true;
    const char* text = value->getChars();
    const int32_t length = value->length();
    int32_t i = 0;
    const bool negative = length > 0 && text[0] == '-';
    if (negative)
        ++i;
    // Ten digits are enough for the largest value asked for, 4294967295, and the largest ten-digit
    // number fits easily in 64 bits, so the loop below cannot overflow. A lone minus sign is
    // refused here too, and leading zeros count towards the ten.
    if (i >= length || length - i > 10)
        return false;
    int64_t number = 0;
    for (; i < length; ++i) {
        // Digits are the sole characters accepted, so a plus sign, a blank, a decimal point or a
        // hexadecimal spelling makes the whole value fail.
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + (text[i] - '0');
    }
    if (negative)
        number = -number;
    // Both ends of the range are allowed: for a colour component 0 and 255 pass, while 256 and -1
    // do not.
    return number >= low && number <= high;
}

// Multiplies a tint component by red as a fraction of 255, rounded to the nearest whole number. A
// red of 255 returns the component unchanged and a red of 0 returns 0; 200 at red 128 gives (25600
// + 127) / 255 = 100. The arithmetic is done in int, so the product does not wrap at a byte.
uint8_t scaledByRed(uint8_t component, uint8_t red)
{
    return static_cast<uint8_t>((component * red + 127) / 255);
}

} // namespace

// Filling in the defaults also registers their ids, so a new object can be saved or randomised
// before any scheme is loaded.
QMLookAndFeel::QMLookAndFeel()
{
    customColourIds.setDefaultItem(0);
    resetColoursToDefault();
}

QMLookAndFeel::~QMLookAndFeel() = default;

// An id joins the list the first time it is set here and keeps that place afterwards, so it is
// saved once however often its colour changes. A colour given straight to setColour under an id
// that is not in the list takes effect but is not saved with the scheme.
void QMLookAndFeel::setCustomColour(int colourId, juce::Colour colour)
{
    if (customColourIds.indexOf(colourId) < 0)
        customColourIds.add(colourId);
    setColour(colourId, colour);
}

// Restores the colours of the table and nothing more: an id that a loaded scheme added keeps its
// colour and its place in the list.
void QMLookAndFeel::resetColoursToDefault()
{
    for (const ColourEntry& entry : kDefaultColours)
        setCustomColour(entry.colourId, Colour(entry.argb));
}

// Returns false for a null element, a malformed text, a text without a map or a number out of
// range, and in these cases leaves every colour alone. It accepts the map one level down or inside
// the root element, so the result of createColourMapXml and a whole document both work.
bool QMLookAndFeel::applyColourMapXml(QMSmartPtr<QMXmlElement> settings)
{
    if (!settings || !isWellFormed(settings->getText(), settings->getLength()))
        return false;

    // The settings element itself, or a whole scheme document that holds it.
    QMSmartPtr<QMXmlElement> map = settings->getFirstNamedChild(kMapTag);
    // The map is looked for directly first; the root element is searched when that fails.
    if (!map) {
        if (QMSmartPtr<QMXmlElement> root = settings->getFirstNamedChild(kRootTag))
            map = root->getFirstNamedChild(kMapTag);
    }
    if (!map)
        return false;

    // Everything is read and checked before anything is set, so a refused scheme leaves
    // the colours as they were.
    struct Entry {
        int colourId;
        Colour colour;
    };
    std::vector<Entry> entries;
    // A map without entries is valid: the loops do nothing and the method returns true with the
    // colours unchanged.
    const int32_t count = map->countNamedChildren(kEntryTag);
    entries.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const QMSmartPtr<QMXmlElement> element = map->getNamedChild(kEntryTag, i);
        // An id is a signed 32-bit number; its unsigned spelling names the same id.
        if (!isNumberInRange(*element, "color_id", INT32_MIN, UINT32_MAX))
            return false;
        // Each component has to fit a byte, which is what the Colour constructor takes. One bad
        // component in one entry refuses the whole scheme.
        for (const char* component : { "red", "green", "blue", "alpha" })
            if (!isNumberInRange(*element, component, 0, 255))
                return false;
        // The cast through an unsigned 32-bit number folds the two spellings into one id:
        // 4294967295 and -1 both become -1.
        const int colourId = static_cast<int>(static_cast<uint32_t>(element->getLongAttribute("color_id")));
        entries.push_back({ colourId, Colour(element->getCharAttribute("red"), element->getCharAttribute("green"),
                                             element->getCharAttribute("blue"), element->getCharAttribute("alpha")) });
    }
    // Entries are applied in the order of the text, so the last one wins when an id occurs twice.
    // An id that is not yet in customColourIds is added to it, and from then on it is saved and
    // randomised with the rest.
    for (const Entry& entry : entries)
        setCustomColour(entry.colourId, entry.colour);
    return true;
}

// Sorts a text into three cases: a scheme that was applied, a scheme that is damaged, and
// something that is no scheme at all. The caller can thus tell a broken scheme from an unrelated
// file; colours change in the first case alone.
QMLookAndFeel::SchemeText QMLookAndFeel::applyColourSchemeText(const char* text)
{
    if (text == nullptr || *text == 0)
        return SchemeText::notAScheme;
    QMSmartPtr<QMXmlElement> document(new QMXmlElement(text));
    QMSmartPtr<QMXmlElement> settings = document->getFirstNamedChild(kRootTag);
    // The map has been found as an element here, so a refusal by applyColourMapXml can only mean
    // that its form or its numbers are bad, hence damaged.
    if (document->getFirstNamedChild(kMapTag) || (settings && settings->getFirstNamedChild(kMapTag)))
        return applyColourMapXml(document) ? SchemeText::applied : SchemeText::damaged;
    // A scheme cut short or broken may no longer show its map as an element: its tags in a
    // text that is no whole document still mark it as a scheme, and a damaged one.
    const bool namesScheme = std::strstr(text, "<customized_color_map") != nullptr
                             || std::strstr(text, "<look_and_feel_settings") != nullptr;
    // The length is capped before the cast because isWellFormed counts in signed 32-bit numbers,
    // and a larger size would not fit.
    const auto length = static_cast<int32_t>(std::min<size_t>(std::strlen(text), INT32_MAX));
    // Both conditions are needed: a complete document that has the root element but no map is
    // reported as no scheme, while the same text cut off before its end is reported as damaged.
    return namesScheme && !isWellFormed(text, length) ? SchemeText::damaged : SchemeText::notAScheme;
}

// Builds the scheme from the inside out: an entry has all its attributes before it goes into the
// map, and the map has all its entries before it goes into the root. Entries follow the order of
// customColourIds, which for a new object is that of the default table.
QMSmartPtr<QMXmlElement> QMLookAndFeel::createColourMapXml() const
{
    QMSmartPtr<QMXmlElement> root(new QMXmlElement());
    root->setTag(kRootTag);
    QMSmartPtr<QMXmlElement> map(new QMXmlElement());
    map->setTag(kMapTag);
    for (const int colourId : customColourIds) {
        // An id in the list may have no colour set at the moment; findColour would answer with
        // JUCE's fallback colour, and that would be saved as if it had been chosen.
        if (!isColourSpecified(colourId))
            continue;
        const Colour colour = findColour(colourId);
        QMSmartPtr<QMXmlElement> entry(new QMXmlElement());
        entry->setTag(kEntryTag);
        entry->setIntAttribute("color_id", colourId);
        entry->setIntAttribute("red", colour.getRed());
        entry->setIntAttribute("green", colour.getGreen());
        entry->setIntAttribute("blue", colour.getBlue());
        entry->setIntAttribute("alpha", colour.getAlpha());
        // For people reading the file; never read back.
        entry->setIntAttribute("argb", static_cast<int32_t>(colour.getARGB()));
        map->writeElement(2, entry);
    }
    root->writeElement(1, map);
    return root;
}

// Works in two passes. The first gives each listed colour random components, and the second
// repairs the few that must stay legible or clear. The ids come from the list itself, so plain
// setColour is enough and the list is not altered while it is being walked.
void QMLookAndFeel::setRandomColours()
{
    QMRandom* random = QMRandom::instance();
    // Takes the low eight bits, a value from 0 to 255.
    const auto randomByte = [random] { return static_cast<uint8_t>(random->next() & 0xFF); };

    for (const int colourId : customColourIds) {
        if (!isColourSpecified(colourId))
            continue;
        // Nothing fainter than 100: a scheme of near-invisible colours helps nobody.
        const uint8_t alpha = std::max<uint8_t>(randomByte(), 100);
        // Separate statements fix the order of the draws. Written as arguments of one call, they
        // could be evaluated in any order, and the same random sequence could give different
        // colours with another compiler.
        const uint8_t blue = randomByte();
        const uint8_t green = randomByte();
        const uint8_t red = randomByte();
        setColour(colourId, Colour(red, green, blue, alpha));
    }

    // Text stays readable on its background, and the backgrounds that sliders and labels
    // must not paint stay clear.
    for (const int colourId : customColourIds) {
        // This pass must come after the first has finished: text colours are worked out from
        // backgrounds, which have to hold their new values by then.
        if (!isColourSpecified(colourId))
            continue;
        switch (colourId) {
        case juce::Label::textColourId:
            // The label's text keeps its random hue; just its opacity is raised to full.
            setColour(colourId, findColour(colourId).withAlpha(1.0f));
            break;
        case juce::TextEditor::backgroundColourId: {
            const Colour colour = findColour(colourId);
            // A background with alpha 150 is raised to 200 and one with 230 is left alone. The
            // cast selects the overload of withAlpha that takes a byte; the other takes a fraction
            // from 0 to 1.
            if (colour.getAlpha() < 200)
                setColour(colourId, colour.withAlpha(static_cast<uint8_t>(200)));
            break;
        }
        case juce::TextEditor::textColourId:
            // At full strength contrasting gives black on a light background and white on a dark
            // one, so this text loses its random colour altogether.
            setColour(colourId, findColour(juce::TextEditor::backgroundColourId).contrasting(1.0f).withAlpha(1.0f));
            break;
        case juce::PopupMenu::textColourId:
            // Menu text is drawn on the menu colour (see drawPopupMenuBackground).
            setColour(colourId, findColour(menuColourId).contrasting(1.0f).withAlpha(1.0f));
            break;
        case juce::Label::backgroundColourId:
        case juce::Label::outlineColourId:
        case juce::Slider::backgroundColourId:
            // These three would otherwise cover what lies beneath them, as the first pass gives
            // every colour an alpha of at least 100.
            setColour(colourId, juce::Colours::transparentBlack);
            break;
        default:
            break;
        }
    }
}

// Recolours an icon by its pixels' red. A grey pixel takes the second colour and a pixel with red
// but equal green and blue takes the first, each darkened by how far its red is below 255. With
// 0xFF87CEFA as the second colour, a grey of 200 gets a red of (135 * 200 + 127) / 255 = 106, and
// a white pixel becomes exactly that colour. An invalid source gives a null image.
juce::Image QMLookAndFeel::tintImage(juce::Image source, juce::Colour first, juce::Colour second)
{
    if (!source.isValid())
        return juce::Image();
    // A juce::Image shares its pixels with its copies, so passing the source by value does not
    // protect it. Without createCopy the tint would be written into the caller's image as well.
    juce::Image tinted = source.createCopy();
    const juce::Image::BitmapData pixels(tinted, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            const Colour pixel = pixels.getPixelColour(x, y);
            const uint8_t red = pixel.getRed();
            // Only pixels whose green equals their blue carry the tint; any other pixel is
            // artwork in its own colour and stays exactly as drawn (scaling it by its red
            // would turn pure green and pure blue black).
            if (pixel.getGreen() != pixel.getBlue())
                continue;
            // Green and blue are equal at this point, so comparing red with green alone decides
            // whether the pixel is grey.
            const Colour tint = red == pixel.getGreen() ? second : first;
            // The alpha comes from the pixel, so the icon's shape and soft edges survive; the
            // alpha of the tint colour has no effect.
            pixels.setPixelColour(x, y, Colour(scaledByRed(tint.getRed(), red), scaledByRed(tint.getGreen(), red),
                                               scaledByRed(tint.getBlue(), red), pixel.getAlpha()));
        }
    }
    return tinted;
}

// ---- scroll bars ----

void QMLookAndFeel::drawScrollbarButton(juce::Graphics& g, juce::ScrollBar& scrollbar, int width, int height,
                                        int buttonDirection, bool, bool, bool isButtonDown)
{
    // The arrow's corners are fractions of the button's size, so it scales with the scroll bar.
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    juce::Path arrow;
    // Directions run clockwise from 0 for up: right is 1, down is 2 and left is 3. Any other value
    // leaves the path empty and nothing is painted.
    switch (buttonDirection) {
    case 0: arrow.addTriangle(w * 0.5f, h * 0.2f, w * 0.1f, h * 0.7f, w * 0.9f, h * 0.7f); break;
    case 1: arrow.addTriangle(w * 0.8f, h * 0.5f, w * 0.3f, h * 0.1f, w * 0.3f, h * 0.9f); break;
    case 2: arrow.addTriangle(w * 0.5f, h * 0.8f, w * 0.1f, h * 0.3f, w * 0.9f, h * 0.3f); break;
    case 3: arrow.addTriangle(w * 0.2f, h * 0.5f, w * 0.7f, h * 0.1f, w * 0.7f, h * 0.9f); break;
    default: break;
    }
    const Colour thumb = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    g.setColour(isButtonDown ? thumb.contrasting(0.2f) : thumb);
    g.fillPath(arrow);
    g.setColour(juce::Colours::black.withAlpha(0.5f));
    g.strokePath(arrow, juce::PathStrokeType(0.5f));
}

// Paints the slot with two layers of shading, then the thumb, its shadow and its outline. The
// vertical and horizontal cases differ in the shapes and gradient points set up first; most of the
// painting after that is shared.
void QMLookAndFeel::drawScrollbar(juce::Graphics& g, juce::ScrollBar& scrollbar, int x, int y, int width,
                                  int height, bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                  bool, bool)
{
    const float left = static_cast<float>(x);
    const float top = static_cast<float>(y);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // A bar at least 16 thick has room for a margin of one pixel, and the thumb lies one pixel
    // further in. At 16 the slot is 14 thick and the thumb 12; at 8 they are 8 and 6.
    const float slotIndent = std::min(width, height) >= 16 ? 1.0f : 0.0f;
    const float thumbIndent = slotIndent + 1.0f;
    // Measured in the component's own coordinates, like x and y, so neither is added to it below.
    const float thumbStart = static_cast<float>(thumbStartPosition);
    const float thumbLength = static_cast<float>(thumbSize);

    juce::Path slot;
    juce::Path thumb;
    // Gradient end points across the bar: its start edge, 0.6, 0.7 and all of its thickness.
    juce::Point<float> start;
    juce::Point<float> at06;
    juce::Point<float> at07;
    juce::Point<float> end;
    if (isScrollbarVertical) {
        const float slotThickness = w - 2.0f * slotIndent;
        const float thumbThickness = w - 2.0f * thumbIndent;
        slot.addRoundedRectangle(left + slotIndent, top + slotIndent, slotThickness, h - 2.0f * slotIndent,
                                 slotThickness * 0.5f);
        // The thumb must be longer than its two indents or its rectangle would have no length.
        // With an indent of 2, a thumb of 4 is left out and one of 5 is drawn 1 long.
        if (thumbSize > 0 && thumbLength > 2.0f * thumbIndent)
            thumb.addRoundedRectangle(left + thumbIndent, thumbStart + thumbIndent, thumbThickness,
                                      thumbLength - 2.0f * thumbIndent, thumbThickness * 0.5f);
        start = { left, top };
        at06 = { left + w * 0.6f, top };
        at07 = { left + w * 0.7f, top };
        end = { left + w, top };
    } else {
        const float slotThickness = h - 2.0f * slotIndent;
        const float thumbThickness = h - 2.0f * thumbIndent;
        slot.addRoundedRectangle(left + slotIndent, top + slotIndent, w - 2.0f * slotIndent, slotThickness,
                                 slotThickness * 0.5f);
        // The same rule as in the vertical case, with the thumb's length running along x.
        if (thumbSize > 0 && thumbLength > 2.0f * thumbIndent)
            thumb.addRoundedRectangle(thumbStart + thumbIndent, top + thumbIndent, thumbLength - 2.0f * thumbIndent,
                                      thumbThickness, thumbThickness * 0.5f);
        start = { left, top };
        at06 = { left, top + h * 0.6f };
        at07 = { left, top + h * 0.7f };
        end = { left, top + h };
    }

    const Colour thumbColour = scrollbar.findColour(juce::ScrollBar::thumbColourId);
    const Colour slotStart = scrollbar.findColour(sliderTrackColourId).overlaidWith(juce::Colours::black.withAlpha(0.1f));
    const Colour slotEnd = thumbColour.overlaidWith(juce::Colours::black.withAlpha(0.27f));
    // Shades from the start edge to 0.7 of the thickness and holds the end colour beyond that
    // point.
    g.setGradientFill(juce::ColourGradient(slotStart, start, slotEnd, at07, false));
    g.fillPath(slot);
    // A second layer on the same slot: clear up to 0.6 of the thickness, then darkening towards
    // the far edge.
    g.setGradientFill(juce::ColourGradient(juce::Colours::transparentBlack, at06,
                                           juce::Colours::black.withAlpha(0.1f), end, false));
    g.fillPath(slot);

    // The path is still empty when the thumb was too short or had no size; the slot is finished by
    // then.
    if (thumb.isEmpty())
        return;
    g.setColour(thumbColour);
    g.fillPath(thumb);
    {
        // The far half of the thumb shaded, as if lit from the start edge.
        juce::Graphics::ScopedSaveState saved(g);
        // The offset alone sets the clip to the far half. The width and height reach beyond the
        // bar, which does no harm because the region can only shrink. The saved state brings the
        // full clip back before the outline is drawn.
        if (isScrollbarVertical)
            g.reduceClipRegion(x + width / 2, y, width, height);
        else
            g.reduceClipRegion(x, y + height / 2, width, height);
        const juce::Point<float> middle = isScrollbarVertical ? juce::Point<float>(left + w * 0.5f, top)
                                                              : juce::Point<float>(left, top + h * 0.5f);
        g.setGradientFill(juce::ColourGradient(juce::Colours::black.withAlpha(0.05f), middle,
                                               juce::Colours::transparentBlack, end, false));
        g.fillPath(thumb);
    }
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.strokePath(thumb, juce::PathStrokeType(0.4f));
}

// Null tells JUCE to draw scroll bars without an effect filter.
juce::ImageEffectFilter* QMLookAndFeel::getScrollbarEffect()
{
    return nullptr;
}

// ---- buttons ----

void QMLookAndFeel::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                         bool isMouseOverButton, bool isButtonDown)
{
    const bool enabled = button.isEnabled();
    // Half the nominal edge width: 0.2 when disabled, 0.6 while pressed or under the mouse, and
    // 0.35 otherwise, so the face shrinks slightly when the button is touched.
    const float inset = (!enabled ? 0.4f : (isButtonDown || isMouseOverButton) ? 1.2f : 0.7f) * 0.5f;
    // An edge that joins a neighbouring button is hardly inset at all, so the two meet.
    const float joined = 0.1f;
    const float left = button.isConnectedOnLeft() ? joined : inset;
    const float right = button.isConnectedOnRight() ? joined : inset;
    const float top = button.isConnectedOnTop() ? joined : inset;
    const float bottom = button.isConnectedOnBottom() ? joined : inset;

    // A button left at JUCE's button colour shows the system's face colour instead.
    const Colour colour = backgroundColour == findColour(juce::TextButton::buttonColourId)
                              ? button.findColour(buttonFaceColourId)
                              : backgroundColour;
    // Passing true counts focus in a child component as the button's own. The alpha is halved
    // last, so a disabled button fades whatever its state.
    const Colour face = baseColour(colour, button.hasKeyboardFocus(true), isMouseOverButton, isButtonDown)
                            .withMultipliedAlpha(enabled ? 1.0f : 0.5f);

    // Each side has its own inset. A free-standing button 100 wide under the mouse starts at 0.6
    // and is 98.8 wide.
    const juce::Rectangle<float> area(left, top, static_cast<float>(button.getWidth()) - left - right,
                                      static_cast<float>(button.getHeight()) - top - bottom);
    g.setColour(face);
    g.fillRoundedRectangle(area, 3.0f);
    // The edge is derived from the finished face, so it follows changes of focus, mouse and press
    // and fades with a disabled button.
    g.setColour(face.contrasting(0.5f));
    g.drawRoundedRectangle(area, 3.0f, 2.0f);
}

// ---- menus ----

void QMLookAndFeel::drawPopupMenuBackground(juce::Graphics& g, int width, int height)
{
    // The menu is painted in menuColourId, not in JUCE's popup background colour. The text colour
    // chosen in setRandomColours depends on this.
    const Colour background = findColour(menuColourId);
    g.fillAll(background);
    // Faint light-blue lines on every third row.
    g.setColour(background.overlaidWith(Colour(0xFFADD8E6).withAlpha(0.17f)));
    // Rows 0, 3, 6 and so on, each one pixel high and as wide as the menu.
    for (int row = 0; row < height; row += 3)
        g.fillRect(0, row, width, 1);
    g.setColour(findColour(juce::PopupMenu::textColourId).withAlpha(0.6f));
    g.drawRect(0, 0, width, height, 1);
}

void QMLookAndFeel::drawMenuBarBackground(juce::Graphics& g, int width, int height, bool,
                                          juce::MenuBarComponent& menuBar)
{
    const Colour base = baseColour(menuBar.findColour(titleBarColourId), false, false, false);
    // The shape starts 4 pixels left of the bar and ends 4 pixels right of it, so the outline at
    // both ends falls outside the component and is clipped away. A disabled bar gets a flat fill
    // instead.
    if (menuBar.isEnabled())
        drawShinyShape(g, -4.0f, 0.0f, static_cast<float>(width) + 8.0f, static_cast<float>(height), 0.0f,
                             base, 0.4f, true, true, true, true);
    else
        g.fillAll(base);
}

// ---- combo boxes ----

void QMLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX,
                                 int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    const bool enabled = box.isEnabled();
    g.fillAll(box.findColour(juce::ComboBox::backgroundColourId));
    // The focus outline is for the box itself, not its children, and for an enabled box. The casts
    // give both branches one type, as the ids belong to two different enums.
    const int outlineColourId = enabled && box.hasKeyboardFocus(false)
                                    ? static_cast<int>(juce::TextButton::buttonColourId)
                                    : static_cast<int>(juce::ComboBox::outlineColourId);
    g.setColour(box.findColour(outlineColourId));
    g.drawRoundedRectangle(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 4.0f, 2.0f);

    // Serves both as the lozenge's outline and as the gap left around it, so the button shrinks a
    // little while it is pressed.
    const float thickness = !enabled ? 0.3f : isButtonDown ? 1.2f : 0.5f;
    const Colour button = baseColour(box.findColour(juce::ComboBox::buttonColourId), box.hasKeyboardFocus(true),
                                     false, isButtonDown)
                              .withMultipliedAlpha(enabled ? 1.0f : 0.5f);
    const float bx = static_cast<float>(buttonX);
    const float by = static_cast<float>(buttonY);
    const float bw = static_cast<float>(buttonW);
    const float bh = static_cast<float>(buttonH);
    // A negative corner size makes JUCE round the ends fully, with half the shorter side as the
    // radius.
    drawGlassLozenge(g, bx + thickness, by + thickness, bw - 2.0f * thickness, bh - 2.0f * thickness, button,
                     thickness, -1.0f, false, false, false, false);

    if (!enabled)
        return;
    // Two triangles, one pointing up and one down, with a gap of a tenth of the height between
    // their bases. In a button 20 high the tips are at 5 and 15 and the bases at 9 and 11.
    juce::Path arrows;
    arrows.addTriangle(bx + bw * 0.5f, by + bh * 0.25f, bx + bw * 0.7f, by + bh * 0.45f, bx + bw * 0.3f,
                       by + bh * 0.45f);
    arrows.addTriangle(bx + bw * 0.5f, by + bh * 0.75f, bx + bw * 0.7f, by + bh * 0.55f, bx + bw * 0.3f,
                       by + bh * 0.55f);
    g.setColour(juce::Colours::black.withAlpha(0.6f));
    g.fillPath(arrows);
}

// ---- sliders ----

void QMLookAndFeel::drawLinearSlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle style,
                                     juce::Slider& slider)
{
    using Style = juce::Slider::SliderStyle;
    // The layers go on in a fixed order: background, track in two parts, then the thumb or
    // pointers on top. The plain bar style returns early, as it has neither a split track nor a
    // thumb.
    g.setColour(slider.findColour(juce::Slider::backgroundColourId));
    g.fillRect(x, y, width, height);

    const bool horizontal = style == Style::LinearHorizontal || style == Style::LinearBar
                            || style == Style::TwoValueHorizontal || style == Style::ThreeValueHorizontal;
    // The division for the proportion uses this extent, so a slider without any must leave first.
    const int extent = horizontal ? width : height;
    if (extent <= 0)
        return;
    // A horizontal position of 60 in an area that starts at 10 and is 100 wide gives 0.5.
    // Positions past the end count as 1.
    const float proportion = std::min(1.0f, horizontal ? (sliderPos - static_cast<float>(x)) / static_cast<float>(width)
                                                       : sliderPos / static_cast<float>(height));

    // The track: without a text box it spans the whole slider from its left edge.
    float trackX = static_cast<float>(x);
    const float trackY = static_cast<float>(y);
    float trackW = static_cast<float>(width);
    float trackH = static_cast<float>(height);
    if (slider.getTextBoxPosition() == juce::Slider::NoTextBox) {
        trackX = 0.0f;
        trackW = static_cast<float>(slider.getWidth());
        trackH = static_cast<float>(slider.getHeight());
    }

    if (style == Style::LinearBar) {
        // Filled from the track's start exactly to the value's position.
        g.setColour(slider.findColour(sliderKnobColourId).withAlpha(1.0f));
        // A position left of the track's start would make the width negative; it is held at 0.
        g.fillRoundedRectangle(trackX, trackY, std::max(0.0f, sliderPos - trackX), trackH, 2.0f);
        return;
    }

    const bool enabled = slider.isEnabled();
    // The split below keeps half a radius free at either end, so the thumb, one radius long, stays
    // on the track for proportions from 0 to 1. With a radius of 7, a track of 107 and a
    // proportion of 0.5, the split is at 3.5 + 50 = 53.5.
    const float radius = static_cast<float>(getSliderThumbRadius(slider));
    const Colour foreground = slider.findColour(sliderForegroundColourId).withAlpha(enabled ? 1.0f : 0.2f);
    const Colour track = slider.findColour(sliderTrackColourId).withAlpha(enabled ? 1.0f : 0.2f);

    // The track is split at the thumb: foreground gradient on the value's side, plain track
    // beyond.
    const float split = radius * 0.5f + proportion * ((horizontal ? trackW : trackH) - radius);
    // The part beyond the split, kept because it gets an outline after either branch.
    juce::Rectangle<float> lastPart;
    if (horizontal) {
        const float t = trackY + trackH * 0.5f - radius * 0.5f;
        g.setGradientFill(juce::ColourGradient(track, trackW + radius, t + radius, foreground, 0.0f, t, false));
        g.fillRoundedRectangle(trackX, 0.0f, split, trackH, 1.0f);
        lastPart = { trackX + split, 0.0f, trackW - split, trackH };
        g.setColour(track);
        g.fillRoundedRectangle(lastPart, 1.0f);
    } else {
        // A vertical slider has its high values at the top, so the sides swap: the plain track
        // lies above the split and the foreground gradient below it.
        g.setColour(track);
        g.fillRoundedRectangle(trackX, trackY, trackW, split, 1.0f);
        lastPart = { trackX, split, trackW, trackH - split };
        // From the track colour at the top of the slider area to the foreground at the bottom.
        if (trackH - trackY >= 1.0f)
            g.setGradientFill(juce::ColourGradient(track, trackX, trackY, foreground, trackX, trackH, false));
        else
            g.setColour(foreground);
        g.fillRoundedRectangle(lastPart, 1.0f);
    }
    g.setColour(juce::Colours::black.withAlpha(0.3f));
    g.drawRoundedRectangle(lastPart, 1.0f, 0.5f);

    // Combining each state with enabled keeps a disabled slider from reacting to focus or the
    // mouse.
    const Colour knob = baseColour(slider.findColour(sliderKnobColourId).withAlpha(1.0f),
                                   enabled && slider.hasKeyboardFocus(false),
                                   enabled && slider.isMouseOverOrDragging(), enabled && slider.isMouseButtonDown());
    const float outline = enabled ? 0.8f : 0.3f;

    // The thumb is centred on the split: with the split at 53.5 and a radius of 7 it covers 50 to
    // 57 of the track and spans its full thickness.
    if (style == Style::LinearHorizontal || style == Style::LinearVertical) {
        const juce::Rectangle<float> thumb = style == Style::LinearHorizontal
                                                 ? juce::Rectangle<float>(trackX + split - radius * 0.5f,
                                                                          static_cast<float>(y), radius, trackH)
                                                 : juce::Rectangle<float>(trackX, split - radius * 0.5f, trackW, radius);
        g.setColour(knob);
        g.fillRoundedRectangle(thumb, 2.0f);
        g.setColour(knob.contrasting(0.8f));
        g.drawRoundedRectangle(thumb, 2.0f, 2.0f);
        return;
    }

    // The styles with two or three values use round shapes of this size in place of the flat
    // thumb.
    const float diameter = radius * 2.0f;
    // The middle thumb is centred on the value's position, as the outer pointers are on theirs.
    if (style == Style::ThreeValueHorizontal)
        drawGlassSphere(g, sliderPos - radius, trackY + trackH * 0.5f - radius, diameter, knob, outline);
    else if (style == Style::ThreeValueVertical)
        drawGlassSphere(g, trackX + trackW * 0.5f - radius, sliderPos - radius, diameter, knob, outline);

    // The last argument turns the pointer in quarter turns from pointing up, so 2 points down and
    // 4 points up again. The minimum sits above the centre line and the maximum below it, both
    // aimed at the line. In a track 40 high with a radius of 7 their tops are at 6 and 20.
    if (style == Style::TwoValueHorizontal || style == Style::ThreeValueHorizontal) {
        const float sr = std::min(radius, trackH * 0.4f);
        drawGlassPointer(g, minSliderPos - sr, std::max(0.0f, trackY + trackH * 0.5f - diameter), diameter, knob,
                         outline, 2);
        drawGlassPointer(g, maxSliderPos - radius, std::min(trackY + trackH - diameter, trackY + trackH * 0.5f),
                         diameter, knob, outline, 4);
    } else if (style == Style::TwoValueVertical || style == Style::ThreeValueVertical) {
        const float sr = std::min(radius, trackW * 0.4f);
        drawGlassPointer(g, std::max(0.0f, trackX + trackW * 0.5f - diameter), minSliderPos - radius, diameter, knob,
                         outline, 1);
        drawGlassPointer(g, std::min(trackX + trackW - diameter, trackX + trackW * 0.5f), maxSliderPos - sr, diameter,
                         knob, outline, 3);
    }
}

// At most 7, and at most half the slider's height or width, so a slider 10 high gets 5. A slider
// without size gets 0.
int QMLookAndFeel::getSliderThumbRadius(juce::Slider& slider)
{
    return std::min({ 7, slider.getHeight() / 2, slider.getWidth() / 2 });
}

// Draws a disc, a ring over it and a pointer dot on top. For this style sliderPos is the
// proportion of the range from 0 to 1, not a pixel position.
void QMLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                     float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    // Two pixels are kept clear around the knob, so an area 40 by 40 gives a radius of 18. An area
    // 4 or less across leaves no knob to draw.
    const float radius = std::min(static_cast<float>(width) * 0.5f, static_cast<float>(height) * 0.5f) - 2.0f;
    if (radius <= 0.0f)
        return;
    const float centreX = static_cast<float>(x) + static_cast<float>(width) * 0.5f;
    const float centreY = static_cast<float>(y) + static_cast<float>(height) * 0.5f;
    // JUCE measures these angles clockwise from the top. With a start of -2 and an end of 2, a
    // position of 0.25 gives -1, which is left of the top.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();
    const Colour foreground = slider.findColour(sliderForegroundColourId).withAlpha(enabled ? 1.0f : 0.2f);
    const Colour track = slider.findColour(sliderTrackColourId).withAlpha(enabled ? 1.0f : 0.2f);

    // The pointer: a dot just inside the rim, turned to the value's angle.
    const float dot = radius * 0.34f;
    // The dot is made around the origin, then turned, then moved to the knob's centre. Moving it
    // first would swing it around the component's corner instead.
    juce::Path pointer;
    pointer.addEllipse(-dot, -radius, dot, dot);
    pointer.applyTransform(juce::AffineTransform::rotation(angle).translated(centreX, centreY));

    // A knob too small for a ring shows a plain disc.
    if (radius > 12.0f) {
        const float disc = radius * 0.8f;
        // The position doubles as brightness, so the disc is black at the lowest value and
        // brightest at the highest.
        g.setColour(foreground.withBrightness(sliderPos));
        g.fillEllipse(centreX - disc, centreY - disc, disc * 2.0f, disc * 2.0f);
        juce::Path arc;
        // The last argument is the size of the hole relative to the rim. At a radius of 18 the
        // ring runs from 10.8 to 18 and overlaps the outer part of the disc, which ends at 14.4.
        arc.addPieSegment(centreX - radius, centreY - radius, radius * 2.0f, radius * 2.0f, rotaryStartAngle,
                          rotaryEndAngle, 0.6f);
        g.setColour(track);
        g.fillPath(arc);
    } else {
        g.setColour(track);
        g.fillEllipse(centreX - radius, centreY - radius, radius * 2.0f, radius * 2.0f);
    }
    g.setColour(slider.findColour(sliderKnobColourId));
    g.fillPath(pointer);
}

// The slider that asked for the label takes ownership of it.
juce::Label* QMLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = new juce::Label("n", juce::String());
    label->setJustificationType(juce::Justification::centred);
    // Colours set on the label itself override those of the look-and-feel, so the number stays
    // black on white whatever scheme is active. The TextEditor ids are set as well because the
    // label passes them to the editor it opens while the number is being typed.
    label->setColour(juce::Label::textColourId, juce::Colours::black);
    label->setColour(juce::Label::backgroundColourId, juce::Colours::white);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::white);
    // Framed in the panel colour as it is when the box is made.
    const Colour outline = slider.findColour(panelBackgroundUpperColourId);
    label->setColour(juce::Label::outlineColourId, outline);
    label->setColour(juce::TextEditor::outlineColourId, outline);
    return label;
}

// ---- windows ----

void QMLookAndFeel::drawCornerResizer(juce::Graphics& g, int w, int h, bool, bool)
{
    const float width = static_cast<float>(w);
    const float height = static_cast<float>(h);
    const float thickness = std::min(width, height) * 0.075f;
    // Draws four parallel diagonals from the bottom edge to the right edge, the longest first and
    // the shortest close to the corner. Each light line has a dark one beside it, shifted by its
    // thickness, which makes the ridges look raised.
    for (const float i : { 0.0f, 0.3f, 0.6f, 0.9f }) {
        g.setColour(Colour(0xFFD3D3D3));
        g.drawLine(width * i, height + 1.0f, width + 1.0f, height * i, thickness);
        g.setColour(Colour(0xFF555555));
        g.drawLine(width * i + thickness, height + 1.0f, width + 1.0f, height * i + thickness, thickness);
    }
}

// Places the buttons from the outer end of the title bar inwards, with the close button first. A
// null button is skipped and takes up no room, so the next one moves into its place.
void QMLookAndFeel::positionDocumentWindowButtons(juce::DocumentWindow&, int titleBarX, int titleBarY,
                                                  int titleBarW, int titleBarH, juce::Button* minimiseButton,
                                                  juce::Button* maximiseButton, juce::Button* closeButton,
                                                  bool positionTitleBarButtonsOnLeft)
{
    // An eighth less than the title bar's height, in whole pixels: 24 gives 21.
    const int buttonW = titleBarH - titleBarH / 8;
    // On the right, a bar 400 wide and 24 high puts close at 400 - 21 - 5 = 374, maximise at 348
    // and minimise at 327. The extra quarter of a button separates close from the other two.
    int buttonX = positionTitleBarButtonsOnLeft ? titleBarX + 4 : titleBarX + titleBarW - buttonW - buttonW / 4;
    if (closeButton != nullptr) {
        closeButton->setBounds(buttonX, titleBarY, buttonW, titleBarH);
        buttonX += positionTitleBarButtonsOnLeft ? buttonW : -(buttonW + buttonW / 4);
    }
    // Swapping the local pointers lets the code below serve both layouts. On the left the order
    // becomes close, minimise, maximise, at 4, 25 and 46 for buttons 21 wide and a bar that starts
    // at 0.
    if (positionTitleBarButtonsOnLeft)
        std::swap(minimiseButton, maximiseButton);
    if (maximiseButton != nullptr) {
        maximiseButton->setBounds(buttonX, titleBarY, buttonW, titleBarH);
        buttonX += positionTitleBarButtonsOnLeft ? buttonW : -buttonW;
    }
    if (minimiseButton != nullptr)
        minimiseButton->setBounds(buttonX, titleBarY, buttonW, titleBarH);
}

// ---- table headers ----

void QMLookAndFeel::drawTableHeaderColumn(juce::Graphics& g, juce::TableHeaderComponent& header,
                                          const juce::String& columnName, int, int width, int height,
                                          bool isMouseOver, bool isMouseDown, int columnFlags)
{
    // The heading takes the selection colour while the mouse is over it or pressing it, and the
    // title-bar colour otherwise.
    const Colour fill = header.findColour(isMouseOver || isMouseDown ? userSelectionColourId : titleBarColourId);
    g.fillAll(fill);
    // Black or white, whichever stands out from the fill, so the heading stays legible under any
    // scheme. The sort arrow uses it too.
    const Colour text = fill.contrasting(1.0f);
    g.setColour(text);

    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // The right limit for the name; a sort arrow moves it further left.
    float textRight = w - 4.0f;
    const int sorted = juce::TableHeaderComponent::sortedForwards | juce::TableHeaderComponent::sortedBackwards;
    // Either flag brings up the arrow; a column that is not sorted leaves the whole width to its
    // name.
    if ((columnFlags & sorted) != 0) {
        // Points up when sorted forwards, down when sorted backwards.
        const float size = h * 0.5f;
        const float left = w - 4.0f - 1.25f * size;
        // The base is drawn at h - k and the tip at k. At a height of 20, sorting forwards gives k
        // = 7, a base at 13 and a tip above it at 7; sorting backwards gives 13 and swaps the two.
        const float k = ((columnFlags & juce::TableHeaderComponent::sortedForwards) != 0 ? 0.35f : 0.65f) * h;
        juce::Path arrow;
        arrow.addTriangle(left, h - k, left + size, h - k, left + size * 0.5f, k);
        g.fillPath(arrow);
        // The name now ends where the arrow begins. In a column 100 wide and 20 high that is 83.5,
        // which leaves the text 79 pixels from its start at 4.
        textRight = left;
    }
    g.setFont(juce::Font(h * 0.5f, juce::Font::bold));
    // The limits of 1 keep the text area from vanishing or turning negative in a very narrow
    // column. The name is held to a single line and fitted into the width that remains.
    g.drawFittedText(columnName, 4, 0, std::max(1, static_cast<int>(textRight) - 4), std::max(1, height),
                     juce::Justification::centredLeft, 1);
}

} // namespace quillmere
