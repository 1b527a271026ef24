// The window values the main component keeps in the settings, fed arbitrary text, and the
// librarian's element they carry. A window's place is taken only when it lies in X's
// coordinates and its sides in what the program allows; the librarian's widths only when
// they are widths. Written again from what was read, the values read back the same and
// write the same text again; so does the librarian's element.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/VelmoraAppValues.h"
#include "foundation/QMString.h"
#include "ui/banks/QMBankMgrComponent.h"

using namespace quillmere;
using Settings = QMBankMgrComponent::Settings;

namespace {

constexpr fuzz::Checks check("fuzz_app_values", "values");

std::string textOf(const QMSmartPtr<QMXmlElement>& element)
{
    const QMSmartPtr<QMString> text = element->toText(0);
    return text && text->getChars() != nullptr ? std::string(text->getChars()) : std::string();
}

QMSmartPtr<QMXmlElement> parsed(const std::string& text)
{
    return QMSmartPtr<QMXmlElement>(new QMXmlElement(text.c_str()));
}

bool widthFits(int width)
{
    return width >= 0 && width < QMBankMgrComponent::kMaxColumnWidth;
}

void checkLibrarian(const QMSmartPtr<QMXmlElement>& element)
{
    const Settings read = QMBankMgrComponent::readSettings(element);
    for (const int width : {read.bankNameWidth, read.bankAuthorWidth, read.slotWidth, read.patchNameWidth,
                            read.patchAuthorWidth})
        check(widthFits(width), "a column width out of range was taken");
    const std::string first = textOf(QMBankMgrComponent::writeSettings(read));
    const Settings again = QMBankMgrComponent::readSettings(parsed(first));
    check(again == read, "the librarian's settings read back differently");
    check(textOf(QMBankMgrComponent::writeSettings(again)) == first, "the librarian's settings write another text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
    const QMSmartPtr<QMXmlElement> document = parsed(text);
    checkLibrarian(document);

    VelmoraAppValues values;
    if (!VelmoraAppValues::read(document, values))
        return 0;
    if (values.hasWindowBounds) {
        const juce::Rectangle<int>& bounds = values.windowBounds;
        check(values.hasWindow, "a window place without a window");
        check(bounds.getX() >= VelmoraAppValues::kMinWindowPosition
                  && bounds.getX() <= VelmoraAppValues::kMaxWindowPosition
                  && bounds.getY() >= VelmoraAppValues::kMinWindowPosition
                  && bounds.getY() <= VelmoraAppValues::kMaxWindowPosition,
              "a window place outside X's coordinates was taken");
        check(bounds.getWidth() >= 1 && bounds.getWidth() <= VelmoraAppValues::kMaxWindowSide
                  && bounds.getHeight() >= 1 && bounds.getHeight() <= VelmoraAppValues::kMaxWindowSide,
              "a window size out of range was taken");
    }
    if (values.librarianSettings)
        checkLibrarian(values.librarianSettings);

    // A window whose place was refused is written as a window without a place to take.
    const std::string first = textOf(VelmoraAppValues::write(values));
    VelmoraAppValues again;
    check(VelmoraAppValues::read(parsed(first), again), "written values do not read");
    check(again.hasWindow == values.hasWindow && again.librarianShown == values.librarianShown
              && again.hasWindowBounds == values.hasWindowBounds
              && (!values.hasWindowBounds || again.windowBounds == values.windowBounds),
          "written values read back differently");
    check(again.librarianSettings.isNull() == values.librarianSettings.isNull(),
          "the librarian's settings went or came");
    check(textOf(VelmoraAppValues::write(again)) == first, "values read back write another text");
    return 0;
}
