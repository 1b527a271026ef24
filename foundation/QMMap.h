#pragma once
// Ordered map with unique keys in ascending order, behind a virtual destructor.

#include <map>
#include <utility>

namespace quillmere {

template <class K, class V>
class QMMap : public std::map<K, V> {
    using Base = std::map<K, V>;

public:
    using Base::Base;
    using Base::count;
    virtual ~QMMap() = default;

    int count() const { return static_cast<int>(Base::size()); }

    // The index-th key in ascending order, or a zero key when index is out of range.
    K keyAt(int index) const
    {
        if (index < 0 || index >= count())
            return K{};
        auto it = Base::begin();
        for (int i = 0; i < index; ++i)
            ++it;
        return it->first;
    }

    // Stores value under key, replacing the value an equal key already holds.
    void set(const K& key, V value) { Base::insert_or_assign(key, std::move(value)); }

    // The value for key, or null when absent.
    V* lookup(const K& key)
    {
        auto it = Base::find(key);
        return it == Base::end() ? nullptr : &it->second;
    }
};

} // namespace quillmere
