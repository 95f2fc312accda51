#pragma once

#include "OffMainThread.h"

#include <QList>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace lunavo {

// A long list of the settings (a saved queue's tracks, the older path list) made when first
// read: converted from what it was saved from, or decoded from the stored text, once, by
// whichever thread reads it first (the settings file's writer, the restore's worker). Copies
// share it, so handing the settings around costs nothing; `isSameAs` tells at once whether two
// are one list, and `==` compares the lists themselves.
template <typename List>
class SavedList {
public:
    using value_type = typename List::value_type;
    using const_iterator = typename List::const_iterator;

    SavedList() = default;
    SavedList(List list) : m_data(list.isEmpty() ? nullptr : share(new Data(std::move(list)))) {}
    SavedList(std::initializer_list<value_type> items) : SavedList(List(items)) {}
    // A list that `make` gives when first read; it may run on another thread, so it must own
    // what it reads.
    static SavedList later(std::function<List()> make)
    {
        SavedList list;
        list.m_data = share(new Data(std::move(make)));
        return list;
    }

    const List &list() const
    {
        static const List empty;
        if (!m_data)
            return empty;
        Data &data = *m_data;
        std::call_once(data.once, [&data] {
            if (data.make)
                data.list = data.make();
            data.make = nullptr;
            data.made.store(true, std::memory_order_release);
        });
        return data.list;
    }

    qsizetype size() const { return list().size(); }
    bool isEmpty() const { return list().isEmpty(); }
    const value_type &at(qsizetype i) const { return list().at(i); }
    const value_type &operator[](qsizetype i) const { return list().at(i); }
    const value_type &first() const { return list().first(); }
    const_iterator begin() const { return list().begin(); }
    const_iterator end() const { return list().end(); }

    // Edits read the list first and leave this copy with a list of its own (a shared one is copied first).
    void append(const value_type &item)
    {
        edit([&](List &l) { l.append(item); });
    }
    void removeLast()
    {
        edit([](List &l) { l.removeLast(); });
    }
    void reserve(qsizetype size)
    {
        edit([size](List &l) { l.reserve(size); });
    }
    void clear() { m_data.reset(); }
    SavedList &operator+=(const SavedList &other)
    {
        const List added = other.list();
        edit([&](List &l) { l += added; });
        return *this;
    }

    // Whether the list is there already (read, or given as it is), without making it.
    bool isMade() const { return !m_data || m_data->made.load(std::memory_order_acquire); }
    bool isSameAs(const SavedList &other) const { return m_data == other.m_data; }
    bool operator==(const SavedList &other) const { return isSameAs(other) || list() == other.list(); }

private:
    struct Data {
        explicit Data(List given) : made(true), list(std::move(given)) {}
        explicit Data(std::function<List()> later) : make(std::move(later)) {}
        std::once_flag once;
        std::atomic<bool> made = false;
        std::function<List()> make;
        List list;
    };
    // The last holder may be the main thread (a newer save replacing this one): a long list and
    // what it was made from are freed on the worker pool then.
    static std::shared_ptr<Data> share(Data *data)
    {
        return std::shared_ptr<Data>(data, [](Data *gone) { releaseOffMainThread([gone] { delete gone; }); });
    }
    template <typename Edit>
    void edit(Edit &&change)
    {
        // A list no other copy shares is edited in place: building one item by item stays linear.
        if (m_data && m_data.use_count() == 1) {
            list();
            change(m_data->list);
            return;
        }
        List copy = list();
        change(copy);
        m_data = share(new Data(std::move(copy)));
    }

    std::shared_ptr<Data> m_data;
};

} // namespace lunavo
