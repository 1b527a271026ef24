#pragma once
// The compiled execution order of one network copy: node descriptors in the order in
// which they run, the number of output buffer slots they use, and the structure checksum
// taken when it was compiled.
// Built on the message and worker threads and then shared read-only through QMSmartPtr:
// the audio thread may read a finished info but never changes it.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMVector.h"

namespace quillmere {

class QMNodeExecDesc;

class QMNetworkInfo : public QMObject {
public:
    QMNetworkInfo();
    // A new identifier, deep copies of the descriptors, the checksum and the slot count;
    // the slot numbering starts again at 0.
    QMNetworkInfo(const QMNetworkInfo& other);
    QMNetworkInfo& operator=(const QMNetworkInfo&) = delete;
    ~QMNetworkInfo() override;

    QMNetworkInfo* clone() const override;
    const char* getClassName() const override { return "QMNetworkInfo"; }

    // A new descriptor placed first in the order (index 0); the info owns it.
    virtual QMNodeExecDesc* addExecDesc();
    virtual int32_t getChecksum() const;
    virtual void setChecksum(int32_t value);
    virtual int32_t getExecDescCount() const;
    // Null for an index outside the order.
    virtual QMNodeExecDesc* getExecDesc(int32_t index) const;
    virtual bool containsNode(int32_t nodeIndex) const;
    virtual void addToCounter(int32_t n);
    // The next free slot number; each call hands out a new one.
    virtual int32_t allocOutputSlot();
    // Number of output slots the order uses.
    virtual int32_t getCounter() const;

protected:
    // Places desc (owned from now on) first in the order; for addExecDesc overrides that
    // make their own descriptor class.
    void insertExecDescAtFront(QMNodeExecDesc* desc);

private:
    QMVector<QMNodeExecDesc*> execDescs;
    int32_t checksum = 0;
    int32_t outputSlotCount = 0;
    int32_t nextOutputSlot = 0;
};

} // namespace quillmere
