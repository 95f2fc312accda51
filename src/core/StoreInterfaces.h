#pragma once

#include "Records.h"

#include <QObject>
#include <QPointer>
#include <optional>

namespace lunavo {

// What the player and the timeline reports ask of the play queue.
class QueueManagerInterface {
public:
    virtual ~QueueManagerInterface() = default;
    // The id of the server play queue in use; none when the queue is kept on the client.
    virtual std::optional<qint64> playQueueID() const = 0;
};

// What the player asks of the library store.
class LibraryStoreInterface {
public:
    virtual ~LibraryStoreInterface() = default;
    // Starts, without being awaited, the lookup of albums related to the track's album.
    virtual void refreshRelatedAlbums(const MediaTrack &track) = 0;
};

// A weak reference to a QObject seen through one of its interfaces. The side that only
// knows the interface calls through ->; the side that knows the class asks as<T>().
template <typename Interface>
class WeakStoreRef {
public:
    WeakStoreRef() = default;
    template <typename T>
    WeakStoreRef(T *object) // NOLINT: assigned like a pointer
        : m_object(object), m_interface(object)
    {
    }
    template <typename T>
    WeakStoreRef &operator=(T *object)
    {
        m_object = object;
        m_interface = object;
        return *this;
    }
    WeakStoreRef &operator=(std::nullptr_t)
    {
        m_object = nullptr;
        m_interface = nullptr;
        return *this;
    }

    bool isNull() const { return m_object.isNull(); }
    explicit operator bool() const { return !isNull(); }
    Interface *get() const { return isNull() ? nullptr : m_interface; }
    Interface *operator->() const { return get(); }
    QObject *object() const { return m_object.data(); }
    template <typename T>
    T *as() const
    {
        return qobject_cast<T *>(m_object.data());
    }

private:
    QPointer<QObject> m_object;
    Interface *m_interface = nullptr;
};

} // namespace lunavo
