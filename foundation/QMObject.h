#pragma once
// Root of the engine's objects: a process-unique 64-bit identifier, an active flag, a
// class name and a type identifier behind a fixed set of virtual operations.
// Identifiers are only compared for equality and used as map keys.

#include <cstdint>

namespace quillmere {

class QMObject {
public:
    QMObject();
    QMObject(const QMObject& other);
    // Assignment keeps this object's own identifier and takes the other's active flag.
    QMObject& operator=(const QMObject& other);

    virtual ~QMObject() = default;
    virtual QMObject* clone() const { return nullptr; }
    virtual const char* getClassName() const { return nullptr; }
    // True exactly when name equals the dynamic class's own name; base names do not match.
    virtual bool isKindOf(const char* name) const;
    virtual void reset() {}
    virtual int32_t getTypeId() const { return 0; }
    virtual int64_t getId() const { return id; }
    virtual void setId(int64_t newId) { id = newId; }
    virtual void copyIdFrom(const QMObject& other);
    virtual void setActive(bool state) { active = state; }
    virtual bool isActive() const { return active; }
    virtual void* getParameterBlock() { return nullptr; }
    virtual int32_t getParameterBlockSize() const { return 0; }

    // The identifier rule: clock milliseconds (as nanoseconds) times 1000 plus the value of
    // the instance counter after its atomic increment, wrapping modulo 2^64.
    static int64_t makeIdentifier();

private:
    int64_t id;
    bool active = false;
};

} // namespace quillmere
