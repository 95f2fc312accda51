#pragma once

#include "MediaService.h"
#include "SettingsStore.h"
#include "StoreInterfaces.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace lunavo {

class PlaybackEngine;
class TimelineTracker;

// Shared by the library store, the engine, the queue manager and the timeline tracker:
// the active backend and the settings (strong), and weak references to those four.
// Holders read mediaService() at every use and keep no backend of their own.
class StoreContext : public QObject {
    Q_OBJECT
public:
    StoreContext(std::shared_ptr<MediaService> mediaService, std::shared_ptr<SettingsStore> settingsStore,
                 QObject *parent = nullptr)
        : QObject(parent), m_mediaService(std::move(mediaService)), m_settingsStore(std::move(settingsStore))
    {
    }

    const std::shared_ptr<MediaService> &mediaService() const { return m_mediaService; }
    void setMediaService(std::shared_ptr<MediaService> service) { m_mediaService = std::move(service); }
    SettingsStore &settingsStore() const { return *m_settingsStore; }
    const std::shared_ptr<SettingsStore> &sharedSettingsStore() const { return m_settingsStore; }

    // Weak references; empty until the application state fills them. The library store and
    // the queue manager live above the playback library, which sees them through their
    // interfaces; the application side reaches the classes with as<LibraryStore>() and
    // as<QueueManager>().
    WeakStoreRef<LibraryStoreInterface> libraryStore;
    QPointer<PlaybackEngine> playbackEngine;
    WeakStoreRef<QueueManagerInterface> queueManager;
    QPointer<TimelineTracker> timelineTracker;

private:
    std::shared_ptr<MediaService> m_mediaService;
    std::shared_ptr<SettingsStore> m_settingsStore;
};

} // namespace lunavo
