#pragma once
// A pooled unit of work handed between threads: a code, a target identifier that selects
// the handler, a priority that selects the queueing rule, identifiers, integer and real
// arguments, two shared payloads and a completion record through which commands report
// their outcome. Events come only from a QMEventManager's fixed pool and go back to it.
// Audio thread: every setter and getter and resetEvent run there and never allocate;
// resetEvent may free a payload whose last holder the event was, so posters that hand big
// payloads to the audio thread keep a reference of their own and drop it elsewhere.
// One thread owns an event at a time: its poster until it is posted, then the manager.

#include <cstdint>

#include "foundation/QMObject.h"
#include "foundation/QMSmartPtr.h"

namespace quillmere {

// Reports the outcome of a command: the poster's context, its part and value, the answer.
using QMEventCompletion = void (*)(void* context, int64_t partId, int64_t value, int answer);

class QMEventManager;

class QMEvent : public QMObject {
public:
    static constexpr int kObjectIdCount = 3;
    static constexpr int kIntArgCount = 8;
    static constexpr int kDoubleArgCount = 4;

    QMEvent() = default;
    // Events are pooled records, never copied field by field; clone makes a fresh one.
    QMEvent(const QMEvent&) = delete;
    QMEvent& operator=(const QMEvent&) = delete;
    // Releases both payloads.
    ~QMEvent() override = default;

    // A new event in the reset state with an identifier of its own.
    QMObject* clone() const override { return new QMEvent(); }
    const char* getClassName() const override { return "QMEvent"; }

    // Back to the reset state: code 0, category 1, priority 0, every identifier, argument
    // and the order subject 0, payloads released, and the completion record cleared, so a recycled
    // event can never report to the function of a poster it no longer belongs to.
    // Posters that want a report fill the record after taking the event.
    virtual void resetEvent();
    virtual void setCode(int32_t value) { code = value; }
    virtual void setCategory(int32_t value) { category = value; }
    virtual void setPriority(int32_t value) { priority = value; }
    virtual void setTargetId(int64_t id) { targetId = id; }
    // Setters ignore an index outside their range.
    virtual void setObjectId(int index, int64_t id);
    virtual void setInt64Arg(int index, int64_t value);
    // Stored sign-extended into the same 64-bit slot as setInt64Arg.
    virtual void setIntArg(int index, int32_t value);
    virtual void setDoubleArg(int index, double value);
    virtual int32_t getCode() const { return code; }
    virtual int32_t getPriority() const { return priority; }
    virtual int32_t getCategory() const { return category; }
    virtual int64_t getTargetId() const { return targetId; }
    // Reads outside the index ranges answer 0.
    virtual int64_t getObjectId(int index) const;
    virtual int64_t getIntArg(int index) const;
    virtual double getDoubleArg(int index) const;
    virtual void setPayload(QMSmartPtr<QMObject> object) { payload = std::move(object); }
    // A shared copy: the caller holds its own reference.
    virtual QMSmartPtr<QMObject> getPayload() const { return payload; }
    virtual void setExtraPayload(QMSmartPtr<QMObject> object) { extraPayload = std::move(object); }
    virtual QMSmartPtr<QMObject> getExtraPayload() const { return extraPayload; }

    // The completion record.
    void setCompletion(QMEventCompletion function, void* context, int64_t partId, int64_t value);
    void clearCompletion() { setCompletion(nullptr, nullptr, 0, 0); }
    QMEventCompletion getCompletionFunction() const { return completionFunction; }
    void* getCompletionContext() const { return completionContext; }
    int64_t getCompletionPartId() const { return completionPartId; }
    int64_t getCompletionValue() const { return completionValue; }
    // Calls the completion function, when there is one, with the record and answer.
    void reportCompletion(int answer) const;

    // What the command acts on, for the order of delivery: events of one queue posted with
    // the same non-zero subject take effect in the order they were posted, since while one
    // of them answers busy none posted after it is offered (QMEventManager::dispatch).
    // 0 (the reset value): the event may pass, and be passed by, any other.
    void setOrderSubject(int64_t subject) { orderSubject = subject; }
    int64_t getOrderSubject() const { return orderSubject; }

private:
    friend class QMEventManager;

    QMEventCompletion completionFunction = nullptr;
    void* completionContext = nullptr;
    int64_t completionPartId = 0;
    int64_t completionValue = 0;
    int32_t code = 0;
    int32_t category = 1;
    int32_t priority = 0;
    int64_t targetId = 0;
    int64_t objectIds[kObjectIdCount] = {};
    int64_t intArgs[kIntArgCount] = {};
    double doubleArgs[kDoubleArgCount] = {};
    QMSmartPtr<QMObject> payload;
    QMSmartPtr<QMObject> extraPayload;
    int64_t orderSubject = 0;

    // The dispatch call that put this event back into its queue after its handler answered
    // busy, so that call does not offer it again; 0 when none. Written and read by the
    // manager under its lock; cleared when the event returns to the pool.
    uint64_t requeuedInPass = 0;
};

} // namespace quillmere
