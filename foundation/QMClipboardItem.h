#pragma once
// One entry of the application's clipboard: the copied object (shared, never copied) or a
// bare type id, with the name and description a later paste checks before using it.
// User-interface thread only.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"

namespace quillmere {

class QMClipboardItem : public QMObject {
public:
    // Keeps its own copies of name and description; an empty pointer counts as empty text,
    // so an item's texts are never missing.
    QMClipboardItem(int32_t typeId, const QMSmartPtr<QMObject>& payload, const QMSmartPtr<QMString>& name,
                    const QMSmartPtr<QMString>& description);
    // Shares payload, name and description with the other item.
    QMClipboardItem(const QMClipboardItem& other);
    QMClipboardItem& operator=(const QMClipboardItem& other);
    ~QMClipboardItem() override;

    QMClipboardItem* clone() const override { return new QMClipboardItem(*this); }
    const char* getClassName() const override { return "QMClipboardItem"; }

    // The type id given when the item was added (0 for an item that carries a payload);
    // distinct from getTypeId, which identifies this class like every QMObject's.
    int32_t getItemTypeId() const { return typeId; }
    const QMSmartPtr<QMObject>& getPayload() const { return payload; }
    // Handed out beside the type id; nothing in the system sets it, so it stays 0.
    int32_t getExtraValue() const { return extraValue; }
    const QMSmartPtr<QMString>& getName() const { return name; }
    const QMSmartPtr<QMString>& getDescription() const { return description; }

private:
    int32_t typeId;
    QMSmartPtr<QMObject> payload;
    int32_t extraValue = 0;
    QMSmartPtr<QMString> name;
    QMSmartPtr<QMString> description;
};

} // namespace quillmere
