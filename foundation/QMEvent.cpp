/*
 * Does the bookkeeping of a reusable event: clearing it between uses, index-checked access to its
 * fixed arrays, and the call back to its poster.
 */
#include "foundation/QMEvent.h"

namespace quillmere {

void QMEvent::resetEvent()
{
    // The manager's requeuedInPass mark is not touched here.
    code = 0;
    category = 1;
    priority = 0;
    targetId = 0;
    orderSubject = 0;
    for (int64_t& id : objectIds)
        id = 0;
    for (int64_t& value : intArgs)
        value = 0;
    for (double& value : doubleArgs)
        value = 0.0;
    // Dropping both references keeps a pooled event from holding on to objects of its last use.
    payload.release();
    extraPayload.release();
    clearCompletion();
}

void QMEvent::setObjectId(int index, int64_t id)
{
    if (index >= 0 && index < kObjectIdCount)
        objectIds[index] = id;
}

void QMEvent::setInt64Arg(int index, int64_t value)
{
    if (index >= 0 && index < kIntArgCount)
        intArgs[index] = value;
}

void QMEvent::setIntArg(int index, int32_t value)
{
    setInt64Arg(index, static_cast<int64_t>(value));
}

void QMEvent::setDoubleArg(int index, double value)
{
    if (index >= 0 && index < kDoubleArgCount)
        doubleArgs[index] = value;
}

int64_t QMEvent::getObjectId(int index) const
{
    return index >= 0 && index < kObjectIdCount ? objectIds[index] : 0;
}

int64_t QMEvent::getIntArg(int index) const
{
    return index >= 0 && index < kIntArgCount ? intArgs[index] : 0;
}

double QMEvent::getDoubleArg(int index) const
{
    return index >= 0 && index < kDoubleArgCount ? doubleArgs[index] : 0.0;
}

void QMEvent::setCompletion(QMEventCompletion function, void* context, int64_t partId, int64_t value)
{
    // The four fields are replaced as a set, so a function is never left paired with an earlier
    // poster's context.
    completionFunction = function;
    completionContext = context;
    completionPartId = partId;
    completionValue = value;
}

void QMEvent::reportCompletion(int answer) const
{
    // The record stays in place after the call, so reporting twice calls the function twice.
    if (completionFunction != nullptr)
        completionFunction(completionContext, completionPartId, completionValue, answer);
}

} // namespace quillmere
