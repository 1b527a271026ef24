/*
 * Builds clipboard entries whose texts are private copies taken at construction, while copying a
 * finished entry only shares the pointers it holds.
 */
#include "foundation/QMClipboardItem.h"

namespace quillmere {

namespace {

QMSmartPtr<QMString> copyOfText(const QMSmartPtr<QMString>& text)
{
    // The test comes first because copying dereferences the pointer, which a null one would not
    // survive.
    return QMSmartPtr<QMString>(text ? new QMString(*text) : new QMString(""));
}

} // namespace

QMClipboardItem::QMClipboardItem(int32_t typeId, const QMSmartPtr<QMObject>& payload,
                                 const QMSmartPtr<QMString>& name, const QMSmartPtr<QMString>& description)
    : typeId(typeId), payload(payload), name(copyOfText(name)), description(copyOfText(description))
{
}

QMClipboardItem::QMClipboardItem(const QMClipboardItem& other) = default;

QMClipboardItem& QMClipboardItem::operator=(const QMClipboardItem& other) = default;

QMClipboardItem::~QMClipboardItem() = default;

} // namespace quillmere
