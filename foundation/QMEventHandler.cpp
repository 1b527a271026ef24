#include "foundation/QMEventHandler.h"

namespace quillmere {

namespace {
// Distinct messages a handler may have queued before posting allocates; identical
// messages are queued once, so the system stays well below this.
constexpr int kReservedMessageNodes = 16;
} // namespace

QMEventHandler::QMEventHandler(QMEventHandler* parentHandler)
    : parent(parentHandler), lock(std::make_unique<QMLocker>())
{
    messages.reserveNodes(kReservedMessageNodes);
}

QMEventHandler::~QMEventHandler()
{
    // The parent's children are guarded by the parent's lock, so take that one to leave.
    QMEventHandler* above = getParent();
    if (above != nullptr) {
        above->lock->lock();
        const int index = above->children.indexOf(this);
        if (index >= 0)
            above->children.removeAt(index);
        above->lock->unlock();
    }
    lock->lock();
    for (QMEventHandler* child : children)
        child->parent.store(nullptr, std::memory_order_release);
    children.clear();
    lock->unlock();
}

void QMEventHandler::attachToParent()
{
    QMEventHandler* above = getParent();
    if (above == nullptr)
        return;
    above->lock->lock();
    above->children.add(this);
    above->lock->unlock();
}

QMEventHandler* QMEventHandler::childAtLocked(int index) const
{
    lock->lock();
    QMEventHandler* child = index < children.count() ? children[index] : nullptr;
    lock->unlock();
    return child;
}

int QMEventHandler::getChildCount() const
{
    lock->lock();
    const int n = children.count();
    lock->unlock();
    return n;
}

QMEventHandler* QMEventHandler::getChildAt(int index) const
{
    return index < 0 ? nullptr : childAtLocked(index);
}

QMEventHandler::QMThreadMsg_ QMEventHandler::getMessageAt(int index) const
{
    lock->lock();
    QMThreadMsg_ message = messages.itemAt(index);
    lock->unlock();
    return message;
}

int32_t QMEventHandler::handleEvent(QMEvent* event)
{
    int32_t answer = kStatusDone;
    for (int i = 0;; ++i) {
        QMEventHandler* child = childAtLocked(i);
        if (child == nullptr)
            break;
        if (child->handleEvent(event) == kStatusBusy)
            answer = kStatusBusy;
    }
    return answer;
}

void QMEventHandler::processThreadMessages(QMThreadCategory category)
{
    QMEventHandler* above = getParent();
    if (above != nullptr)
        above->processThreadMessages(category);
    else
        runThreadMessages(category);
}

void QMEventHandler::postThreadMessage(int32_t value, QMThreadCategory category, int32_t priority)
{
    QMThreadMsg_ message;
    message.value = value;
    message.category = category;
    message.priority = priority;

    lock->lock();
    // Walk from the newest end until a duplicate or a message of greater priority decides.
    int index = 0;
    int position = 0; // where the new message goes when decided; -1 for a duplicate
    bool decided = false;
    messages.forEach([&](const QMThreadMsg_& queued) {
        if (!decided) {
            if (queued == message) {
                position = -1;
                decided = true;
            } else if (queued.priority > priority) {
                position = index; // takes that index, i.e. lands on the newer side of it
                decided = true;
            }
        }
        ++index;
    });
    if (!decided)
        messages.add(message);
    else if (position >= 0)
        messages.insertAt(position, message);
    lock->unlock();

    QMEventHandler* above = getParent();
    if (above != nullptr)
        above->processThreadMessages(category);
    else
        processThreadMessages(category);
}

void QMEventHandler::runThreadMessages(QMThreadCategory category)
{
    // Counted under the lock: a walker of another category takes each message out and puts
    // it back within one hold of the lock, and a count read in between would miss it.
    lock->lock();
    const int present = messages.count();
    lock->unlock();
    for (int i = 0; i < present; ++i) {
        QMThreadMsg_ message;
        lock->lock();
        const bool taken = messages.popBack(message);
        if (taken && message.category != category)
            messages.add(message);
        lock->unlock();
        if (!taken)
            break;
        if (message.category == category)
            handleThreadMessage(message.value);
    }
    for (int i = 0;; ++i) {
        QMEventHandler* child = childAtLocked(i);
        if (child == nullptr)
            break;
        child->runThreadMessages(category);
    }
}

} // namespace quillmere
