#include "foundation/QMClipboard.h"

namespace quillmere {

namespace {

QMSmartPtr<QMString> copyOfText(const QMSmartPtr<QMString>& text)
{
    return QMSmartPtr<QMString>(text ? new QMString(*text) : new QMString(""));
}

} // namespace

QMClipboard::QMClipboard() = default;

QMClipboard::QMClipboard(const QMClipboard& other)
    : QMObject(other), maxItems(other.maxItems)
{
    items.copyItems(other.items);
}

QMClipboard& QMClipboard::operator=(const QMClipboard& other)
{
    if (this == &other)
        return *this;
    QMObject::operator=(other);
    maxItems = other.maxItems;
    items.copyItems(other.items);
    return *this;
}

QMClipboard::~QMClipboard() = default;

QMSmartPtr<QMClipboard> QMClipboard::instance()
{
    static QMSmartPtr<QMClipboard> shared(new QMClipboard());
    return shared;
}

void QMClipboard::setMaxItems(int32_t limit)
{
    // With a limit of 0 or less the trim before an add could never satisfy itself on an
    // empty history and would spin forever; one item is the least a clipboard can hold.
    maxItems = limit < 1 ? 1 : limit;
}

void QMClipboard::addItem(const QMSmartPtr<QMObject>& payload, const QMSmartPtr<QMString>& name,
                          const QMSmartPtr<QMString>& description)
{
    append(QMSmartPtr<QMClipboardItem>(new QMClipboardItem(0, payload, name, description)));
}

void QMClipboard::addItemOfType(int32_t typeId, const QMSmartPtr<QMString>& name,
                                const QMSmartPtr<QMString>& description)
{
    append(QMSmartPtr<QMClipboardItem>(new QMClipboardItem(typeId, QMSmartPtr<QMObject>(), name, description)));
}

bool QMClipboard::getItem(QMSmartPtr<QMObject>& payload, int32_t& extraValue, QMSmartPtr<QMString>& name,
                          QMSmartPtr<QMString>& description, int32_t index) const
{
    if (index < 0 || index >= items.count())
        return false;
    const QMClipboardItem& item = *items[index];
    payload = item.getPayload();
    if (!payload)
        return false;
    extraValue = item.getExtraValue();
    name = copyOfText(item.getName());
    description = copyOfText(item.getDescription());
    return true;
}

bool QMClipboard::getItemInfo(int32_t& typeId, int32_t& extraValue, QMSmartPtr<QMString>& name,
                              QMSmartPtr<QMString>& description, int32_t index) const
{
    if (index < 0 || index >= items.count())
        return false;
    const QMClipboardItem& item = *items[index];
    typeId = item.getItemTypeId();
    extraValue = item.getExtraValue();
    name = copyOfText(item.getName());
    description = copyOfText(item.getDescription());
    return true;
}

int32_t QMClipboard::getItemCount() const
{
    return items.count();
}

void QMClipboard::clearItems()
{
    items.clear();
}

void QMClipboard::append(const QMSmartPtr<QMClipboardItem>& item)
{
    // Room for the new item: the oldest go first. The count test also ends the loop on an
    // empty history whatever the limit.
    while (items.count() > 0 && items.count() >= maxItems)
        items.removeAt(0);
    items.add(item);
}

} // namespace quillmere
