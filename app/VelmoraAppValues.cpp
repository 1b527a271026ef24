#include "app/VelmoraAppValues.h"

#include "foundation/QMString.h"

namespace quillmere {

namespace {

constexpr const char* kRootTag = "app_visual_settings";
constexpr const char* kDimensionsTag = "dimension_settings";
constexpr const char* kWindowRectTag = "main_window_rect";
constexpr const char* kBankMgrSettingsTag = "bank_mgr_settings";
constexpr const char* kBankMgrShownAttribute = "bank_mgr_displayed";

// Levels of the librarian's element kept below it: it writes one.
constexpr int kKeptLibrarianDepth = 8;

bool inRange(int64_t value, int64_t low, int64_t high)
{
    return value >= low && value <= high;
}

void appendElementText(QMString& out, const QMSmartPtr<QMXmlElement>& element, int depth)
{
    out.append("<");
    out.append(element->getTagName());
    element->getTag().appendAttributesTo(out);
    out.append(">\n");
    if (depth < kKeptLibrarianDepth)
        for (int32_t i = 0; i < element->getChildCount(); ++i)
            appendElementText(out, element->getChild(i), depth + 1);
    out.append("</");
    out.append(element->getTagName());
    out.append(">\n");
}

// The librarian's element as a text of its own, made of its elements alone. Its content is
// written back as it stands, and in a damaged file that content may balance only within
// the text it was read from: a stray closing tag would close the elements it is written
// into, and the file written would read back as another.
QMSmartPtr<QMXmlElement> wellFormedCopy(const QMSmartPtr<QMXmlElement>& element)
{
    QMString text;
    appendElementText(text, element, 0);
    QMXmlElement document(text.getChars());
    return document.getFirstNamedChild(element->getTagName());
}

} // namespace

bool VelmoraAppValues::read(QMSmartPtr<QMXmlElement> document, VelmoraAppValues& values)
{
    if (!document)
        return false;
    QMSmartPtr<QMXmlElement> root = document;
    if (!root->hasTagName(kRootTag))
        root = document->getFirstNamedChild(kRootTag);
    if (!root)
        return false;
    QMSmartPtr<QMXmlElement> dimensions = root->getFirstNamedChild(kDimensionsTag);
    if (!dimensions)
        return false;
    values = VelmoraAppValues();
    if (QMSmartPtr<QMXmlElement> rect = dimensions->getFirstNamedChild(kWindowRectTag)) {
        values.hasWindow = true;
        values.librarianShown = rect->getBoolAttribute(kBankMgrShownAttribute);
        // A damaged value is no window: the window then keeps the place it has.
        const int64_t x = rect->getLongAttribute("x");
        const int64_t y = rect->getLongAttribute("y");
        const int64_t width = rect->getLongAttribute("width");
        const int64_t height = rect->getLongAttribute("height");
        if (inRange(x, kMinWindowPosition, kMaxWindowPosition) && inRange(y, kMinWindowPosition, kMaxWindowPosition)
            && inRange(width, 1, kMaxWindowSide) && inRange(height, 1, kMaxWindowSide)) {
            values.hasWindowBounds = true;
            values.windowBounds = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width),
                                   static_cast<int>(height)};
        }
    }
    if (QMSmartPtr<QMXmlElement> librarian = dimensions->getFirstNamedChild(kBankMgrSettingsTag))
        values.librarianSettings = wellFormedCopy(librarian);
    return true;
}

QMSmartPtr<QMXmlElement> VelmoraAppValues::write(const VelmoraAppValues& values)
{
    QMSmartPtr<QMXmlElement> dimensions(new QMXmlElement());
    dimensions->setTag(kDimensionsTag);
    if (values.hasWindow) {
        QMSmartPtr<QMXmlElement> rect(new QMXmlElement());
        rect->setTag(kWindowRectTag);
        rect->setLongAttribute("x", values.windowBounds.getX());
        rect->setLongAttribute("y", values.windowBounds.getY());
        rect->setLongAttribute("width", values.windowBounds.getWidth());
        rect->setLongAttribute("height", values.windowBounds.getHeight());
        rect->setBoolAttribute(kBankMgrShownAttribute, values.librarianShown);
        dimensions->writeElement(1, rect);
    }
    if (values.librarianSettings)
        dimensions->writeElement(1, values.librarianSettings);

    QMSmartPtr<QMXmlElement> root(new QMXmlElement());
    root->setTag(kRootTag);
    root->writeElement(0, dimensions);
    return root;
}

} // namespace quillmere
