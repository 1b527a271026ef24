#pragma once
// The application's own clipboard, independent of the operating system's: the most recent
// copied objects, oldest first, each with a name and description that a paste checks
// (together with isKindOf on the payload) before using it.
// User-interface thread only: the clipboard has no lock, and its creation is not guarded
// against a first call from two threads at once.

#include <cstdint>

#include "foundation/QMClipboardItem.h"
#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"
#include "foundation/QMString.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMClipboard : public QMObject {
public:
    QMClipboard();
    // Same limit; the items are shared with the other clipboard.
    QMClipboard(const QMClipboard& other);
    QMClipboard& operator=(const QMClipboard& other);
    ~QMClipboard() override;

    // The process-wide clipboard, made on the first call and released at program exit.
    static QMSmartPtr<QMClipboard> instance();

    QMClipboard* clone() const override { return new QMClipboard(*this); }
    const char* getClassName() const override { return "QMClipboard"; }
    // Empties the history.
    void reset() override { clearItems(); }
    void setActive(bool state) override { QMObject::setActive(state); }

    // The history limit, applied at the next add. A limit below 1 counts as 1: the newest
    // copy is always kept.
    virtual void setMaxItems(int32_t limit);
    // Adds a copied object with copies of both texts, after dropping the oldest items so
    // that the history stays within its limit.
    virtual void addItem(const QMSmartPtr<QMObject>& payload, const QMSmartPtr<QMString>& name,
                         const QMSmartPtr<QMString>& description);
    // The same for an entry that is known only by its type id and carries no object.
    virtual void addItemOfType(int32_t typeId, const QMSmartPtr<QMString>& name, const QMSmartPtr<QMString>& description);
    // False for an index outside the history (outputs untouched). Otherwise the payload goes
    // to the first output; when there is none the answer is false and the other outputs stay
    // as they are, else they receive the extra value and new copies of the texts.
    virtual bool getItem(QMSmartPtr<QMObject>& payload, int32_t& extraValue, QMSmartPtr<QMString>& name,
                         QMSmartPtr<QMString>& description, int32_t index) const;
    // False for an index outside the history (outputs untouched); otherwise the type id, the
    // extra value and new copies of the texts.
    virtual bool getItemInfo(int32_t& typeId, int32_t& extraValue, QMSmartPtr<QMString>& name,
                             QMSmartPtr<QMString>& description, int32_t index) const;
    virtual int32_t getItemCount() const;

    void clearItems();
    int32_t getMaxItems() const { return maxItems; }

private:
    void append(const QMSmartPtr<QMClipboardItem>& item);

    int32_t maxItems = 1;
    QMVector<QMSmartPtr<QMClipboardItem>> items;
};

} // namespace quillmere
