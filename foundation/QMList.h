#pragma once
// Doubly linked list that never returns nodes to the heap while it lives: removed nodes
// are recycled by the next insertion, so a list that has reached its working size (the
// event pool, event queues, the MIDI byte FIFO) inserts and removes without allocating.
// The item count is atomic so other threads may read it; the links are guarded by the
// owner's lock, never by the list.
// Audio thread: every operation is allocation-free once enough nodes are recycled.

#include <atomic>
#include <cstdint>
#include <utility>

namespace quillmere {

// Item of listener lists: a function, the caller's context, a key and two spare fields.
template <class F>
struct QMCallbackInfo {
    F function = nullptr;
    void* context = nullptr;
    int32_t key = -1;
    bool flag = false;
    int32_t value = 0;
};

template <class T>
class QMList {
    struct Node {
        Node* prev = nullptr; // toward the head
        Node* next = nullptr; // toward the tail
        T item{};
    };

public:
    QMList() = default;
    QMList(const QMList&) = delete;
    QMList& operator=(const QMList&) = delete;

    virtual ~QMList()
    {
        freeChain(head);
        freeChain(freeNodes);
    }

    int count() const { return itemCount.load(std::memory_order_acquire); }
    int allocatedNodeCount() const { return allocatedNodes.load(std::memory_order_acquire); }

    // Inserts at the head (index 0); a FIFO adds here.
    void add(T item)
    {
        Node* node = takeNode();
        node->item = std::move(item);
        linkFront(node);
    }

    // Inserts at the tail, the end a FIFO serves next.
    void addBack(T item)
    {
        Node* node = takeNode();
        node->item = std::move(item);
        linkBack(node);
    }

    // Takes the oldest item (the tail).
    bool popBack(T& out)
    {
        if (itemCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0 || tail == nullptr) {
            itemCount.fetch_add(1, std::memory_order_acq_rel);
            return false;
        }
        Node* node = tail;
        unlink(node);
        out = std::move(node->item);
        recycle(node);
        return true;
    }

    bool popFront(T& out)
    {
        if (itemCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0 || head == nullptr) {
            itemCount.fetch_add(1, std::memory_order_acq_rel);
            return false;
        }
        Node* node = head;
        unlink(node);
        out = std::move(node->item);
        recycle(node);
        return true;
    }

    // Links item so that it takes index (a negative index counts as 0); index == count
    // appends at the tail; a larger index answers false and changes nothing.
    bool insertAt(int index, T item)
    {
        int n = count();
        if (index < 0)
            index = 0;
        if (index > n)
            return false;
        if (index == n) {
            addBack(std::move(item));
            return true;
        }
        Node* at = nodeAt(index);
        Node* node = takeNode();
        node->item = std::move(item);
        node->next = at;
        node->prev = at->prev;
        if (at->prev != nullptr)
            at->prev->next = node;
        else
            head = node;
        at->prev = node;
        itemCount.fetch_add(1, std::memory_order_acq_rel);
        return true;
    }

    // Unlinks and recycles the node at index (a negative index counts as 0).
    void removeAt(int index)
    {
        if (index < 0)
            index = 0;
        if (itemCount.fetch_sub(1, std::memory_order_acq_rel) - 1 < index) {
            itemCount.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        Node* node = nodeAt(index);
        unlink(node);
        node->item = T{};
        recycle(node);
    }

    // Removes the first item equal to item; false when there is none.
    bool removeItem(const T& item)
    {
        int index = indexOf(item);
        if (index < 0)
            return false;
        removeAt(index);
        return true;
    }

    // The item at index, walking from the head; a zero value when out of range.
    T itemAt(int index) const
    {
        if (index < 0 || index >= count())
            return T{};
        return nodeAt(index)->item;
    }

    int indexOf(const T& item) const
    {
        int i = 0;
        for (Node* node = head; node != nullptr; node = node->next, ++i)
            if (node->item == item)
                return i;
        return -1;
    }

    // For lists of QMCallbackInfo: the first entry with both this function and context,
    // -1 when none.
    template <class F>
    int indexOf(F function, void* context) const
    {
        return indexOfCallback(function, context);
    }

    template <class F>
    int indexOfCallback(F function, void* context) const
    {
        int i = 0;
        for (Node* node = head; node != nullptr; node = node->next, ++i)
            if (node->item.function == function && node->item.context == context)
                return i;
        return -1;
    }

    // Index of the first item from the head (newest) that satisfies test; -1 when none.
    // Stops at the first match, so a queue that is usually matched near its head costs
    // little however long it grows.
    template <class Test>
    int findFirst(Test&& test) const
    {
        int i = 0;
        for (Node* node = head; node != nullptr; node = node->next, ++i)
            if (test(node->item))
                return i;
        return -1;
    }

    // Visits items from the head (newest) to the tail (oldest).
    template <class Visitor>
    void forEach(Visitor&& visit) const
    {
        for (Node* node = head; node != nullptr; node = node->next)
            visit(node->item);
    }

    // Makes sure n nodes exist, so later insertions up to that size never allocate.
    void reserveNodes(int n)
    {
        while (allocatedNodes.load(std::memory_order_acquire) < n) {
            Node* node = new Node;
            allocatedNodes.fetch_add(1, std::memory_order_acq_rel);
            recycle(node);
        }
    }

    // Removes every item; the nodes are kept for reuse.
    void clear()
    {
        T discard;
        while (popBack(discard)) {
        }
    }

private:
    Node* takeNode()
    {
        if (freeNodes != nullptr) {
            Node* node = freeNodes;
            freeNodes = node->next;
            node->next = nullptr;
            node->prev = nullptr;
            return node;
        }
        Node* node = new Node; // may throw: the list is unchanged then
        allocatedNodes.fetch_add(1, std::memory_order_acq_rel);
        return node;
    }

    void recycle(Node* node)
    {
        node->prev = nullptr;
        node->next = freeNodes;
        freeNodes = node;
    }

    void linkFront(Node* node)
    {
        node->prev = nullptr;
        node->next = head;
        if (head != nullptr)
            head->prev = node;
        else
            tail = node;
        head = node;
        itemCount.fetch_add(1, std::memory_order_acq_rel);
    }

    void linkBack(Node* node)
    {
        node->next = nullptr;
        node->prev = tail;
        if (tail != nullptr)
            tail->next = node;
        else
            head = node;
        tail = node;
        itemCount.fetch_add(1, std::memory_order_acq_rel);
    }

    void unlink(Node* node)
    {
        if (node->prev != nullptr)
            node->prev->next = node->next;
        else
            head = node->next;
        if (node->next != nullptr)
            node->next->prev = node->prev;
        else
            tail = node->prev;
        node->prev = node->next = nullptr;
    }

    Node* nodeAt(int index) const
    {
        Node* node = head;
        while (index-- > 0 && node != nullptr)
            node = node->next;
        return node;
    }

    static void freeChain(Node* node)
    {
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }

    Node* head = nullptr;
    Node* tail = nullptr;
    Node* freeNodes = nullptr;
    std::atomic<int32_t> itemCount{0};
    std::atomic<int32_t> allocatedNodes{0};
};

} // namespace quillmere
