#pragma once
// Growable array that answers reads past its end with a default item (or a zero value
// and one "ERROR" run-log line) instead of failing.
// Audio thread: itemAt, setItemAt within the count, count and swapItems never allocate;
// add, resize and setItemAt past the count may.

#include <utility>
#include <vector>

#include "foundation/QMLog.h"
#include "foundation/QMTypeName.h"

namespace quillmere {

template <class T>
class QMVector {
public:
    QMVector() = default;
    QMVector(const QMVector&) = default;
    QMVector& operator=(const QMVector&) = default;
    virtual ~QMVector() = default;

    int count() const { return static_cast<int>(items.size()); }

    // The item at index; past the end the default item, or a zero value plus a log line.
    T itemAt(int index) const
    {
        if (index >= 0 && index < count())
            return items[static_cast<size_t>(index)];
        if (hasDefault)
            return defaultItem;
        logRangeError(index);
        return T{};
    }

    // Grows to index + 1 (new slots take the default item, or zero values) and stores item.
    // A negative index changes nothing.
    void setItemAt(int index, T item)
    {
        if (index < 0)
            return;
        while (count() <= index)
            items.push_back(hasDefault ? defaultItem : T{});
        items[static_cast<size_t>(index)] = std::move(item);
    }

    void resize(int n)
    {
        if (n < 0)
            n = 0;
        items.resize(static_cast<size_t>(n), hasDefault ? defaultItem : T{});
    }

    // Taken by value, so adding an item of this very vector is safe across reallocation.
    void add(T item) { items.push_back(std::move(item)); }

    void removeAt(int index)
    {
        if (index < 0 || index >= count())
            return;
        items.erase(items.begin() + index);
    }

    void swapItems(int i, int j)
    {
        if (i < 0 || j < 0 || i >= count() || j >= count())
            return;
        std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
    }

    int indexOf(const T& item) const
    {
        for (int i = 0; i < count(); ++i)
            if (items[static_cast<size_t>(i)] == item)
                return i;
        return -1;
    }

    // Gives this vector the other's items in order; default item settings stay as they are.
    void copyItems(const QMVector& other) { items = other.items; }

    void setDefaultItem(T item)
    {
        defaultItem = std::move(item);
        hasDefault = true;
    }
    bool hasDefaultItem() const { return hasDefault; }

    void clear() { items.clear(); }
    void reserve(int n)
    {
        if (n > 0)
            items.reserve(static_cast<size_t>(n));
    }

    // Direct access for hot loops that have checked the count themselves.
    T* data() { return items.data(); }
    const T* data() const { return items.data(); }
    T& operator[](int index) { return items[static_cast<size_t>(index)]; }
    const T& operator[](int index) const { return items[static_cast<size_t>(index)]; }

    typename std::vector<T>::iterator begin() { return items.begin(); }
    typename std::vector<T>::iterator end() { return items.end(); }
    typename std::vector<T>::const_iterator begin() const { return items.begin(); }
    typename std::vector<T>::const_iterator end() const { return items.end(); }

private:
    void logRangeError(int index) const
    {
        if (!isLoggingEnabled())
            return;
        detail::QMNameBuffer name;
        name.append("quillmere::QMVector<");
        detail::QMTypeName<T>::append(name);
        name.closeTemplate();
        name.append("::itemAt");
        logMessage("ERROR", name.text, "Attempting to access item %d out of range %d", index, count());
    }

    std::vector<T> items;
    bool hasDefault = false;
    T defaultItem{};
};

} // namespace quillmere
