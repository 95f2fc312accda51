#pragma once

#include "MediaService.h"
#include "SettingsStore.h"

#include <QObject>
#include <memory>

namespace lunavo {

// Shared by the library store, the engine, the queue manager and the timeline tracker: the
// active backend and the settings. Holders read mediaService() at every use and keep no
// backend of their own, but for the timeline tracker, which holds on to the backend of the
// track it reports until that track's tracking ends. It holds nothing else: each of them
// reaches the others through what its owner hands it.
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

private:
    std::shared_ptr<MediaService> m_mediaService;
    std::shared_ptr<SettingsStore> m_settingsStore;
};

} // namespace lunavo
