#pragma once
// Shared ownership with a separately allocated, atomically changed reference count.
// Any thread may copy and release holders of one object; one holder object itself is
// used by one thread at a time. The last release deletes the pointee through its
// (virtual) destructor, so a release on the audio thread may free: hand the last
// reference of big payloads back to a non-audio thread.

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace quillmere {

template <class T>
class QMSmartPtr {
public:
    using Count = std::atomic<int32_t>;

    QMSmartPtr() noexcept = default;

    // Takes ownership of raw; a null pointer gives an empty holder.
    explicit QMSmartPtr(T* raw)
    {
        adopt(raw);
    }

    QMSmartPtr(const QMSmartPtr& other) noexcept
        : object(other.object), count(other.count)
    {
        retain();
    }

    QMSmartPtr(QMSmartPtr&& other) noexcept
        : object(other.object), count(other.count)
    {
        other.object = nullptr;
        other.count = nullptr;
    }

    // Shares an object held as a derived class; the base must delete through a virtual destructor.
    template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value && !std::is_same<U, T>::value>>
    QMSmartPtr(const QMSmartPtr<U>& other) noexcept
        : object(other.object), count(other.count)
    {
        static_assert(std::has_virtual_destructor<T>::value, "shared base must have a virtual destructor");
        retain();
    }

    ~QMSmartPtr() { release(); }

    QMSmartPtr& operator=(const QMSmartPtr& other) noexcept
    {
        if (object == other.object && count == other.count)
            return *this;
        QMSmartPtr copy(other);
        swap(copy);
        return *this;
    }

    QMSmartPtr& operator=(QMSmartPtr&& other) noexcept
    {
        if (this != &other) {
            QMSmartPtr moved(std::move(other));
            swap(moved);
        }
        return *this;
    }

    // Nothing when raw is null or already held; otherwise drops the current object
    // and owns raw with a new count of 1.
    void reset(T* raw)
    {
        if (raw == nullptr || raw == object)
            return;
        QMSmartPtr fresh(raw);
        swap(fresh);
    }

    // Clears this holder first, then drops its reference: the holder whose decrement
    // reaches zero deletes the object and frees the count.
    void release() noexcept
    {
        T* heldObject = object;
        Count* heldCount = count;
        object = nullptr;
        count = nullptr;
        if (heldCount == nullptr)
            return;
        if (heldCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete heldObject;
            delete heldCount;
        }
    }

    T* get() const noexcept { return object; }
    T* operator->() const noexcept { return object; }
    T& operator*() const noexcept { return *object; }
    bool isNull() const noexcept { return object == nullptr; }
    explicit operator bool() const noexcept { return object != nullptr; }

    // Number of holders; for diagnostics and tests (racy by nature when shared).
    int32_t useCount() const noexcept { return count ? count->load(std::memory_order_acquire) : 0; }

    void swap(QMSmartPtr& other) noexcept
    {
        std::swap(object, other.object);
        std::swap(count, other.count);
    }

    // A new reference to the same object when it is a T (run-time type test), else empty.
    template <class U>
    static QMSmartPtr castFrom(const QMSmartPtr<U>& other) noexcept
    {
        QMSmartPtr result;
        T* cast = dynamic_cast<T*>(other.object);
        if (cast != nullptr) {
            result.object = cast;
            result.count = other.count;
            result.retain();
        }
        return result;
    }

    friend bool operator==(const QMSmartPtr& a, const QMSmartPtr& b) noexcept { return a.object == b.object; }
    friend bool operator!=(const QMSmartPtr& a, const QMSmartPtr& b) noexcept { return a.object != b.object; }

private:
    template <class U>
    friend class QMSmartPtr;

    void adopt(T* raw)
    {
        if (raw == nullptr)
            return;
        try {
            count = new Count(1);
        } catch (...) {
            delete raw; // ownership was passed in: do not leak it when the count cannot be made
            throw;
        }
        object = raw;
    }

    void retain() noexcept
    {
        if (count != nullptr)
            count->fetch_add(1, std::memory_order_relaxed);
    }

    T* object = nullptr;
    Count* count = nullptr;
};

} // namespace quillmere
