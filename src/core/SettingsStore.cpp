#include "SettingsStore.h"

#include <QLoggingCategory>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {
Q_LOGGING_CATEGORY(lcSettings, "lunavo.settings")

QString activeEntry() { return QString::fromLatin1(SettingsStore::kActiveProfileKey); }
QString profileEntry(const QString &key) { return QString::fromLatin1(SettingsStore::kProfilePrefix) + key; }
QString queueListsEntry(const QString &key) { return profileEntry(key) + u".playQueue"_s; }
} // namespace

SettingsStore::SettingsStore(KeyValueStore &defaults, QObject *parent) : QObject(parent), m_defaults(defaults)
{
    m_currentProfileKey = m_defaults.string(activeEntry());
    std::optional<AppSettings> loaded;
    if (m_currentProfileKey)
        loaded = loadProfile(*m_currentProfileKey);

    // With no profile stored under the active entry, the entry itself may be what was
    // damaged: the backup names the profile that was active when it was last read.
    const bool profileMissing = !m_currentProfileKey || !m_defaults.data(profileEntry(*m_currentProfileKey));
    KeyValueStore *backup = m_defaults.backup();
    if (!loaded && profileMissing && backup) {
        const auto saved = backup->string(activeEntry());
        if (saved && saved != m_currentProfileKey) {
            if (auto restored = loadProfile(*saved)) {
                qCWarning(lcSettings, "The active settings profile entry was unreadable; reopened %s from the backup",
                          qPrintable(*saved));
                m_currentProfileKey = saved;
                m_activeKeyNeedsWrite = true;
                loaded = std::move(restored);
            }
        }
    }
    if (loaded)
        m_settings = std::move(*loaded);
}

SettingsStore::~SettingsStore()
{
    flush();
}

bool SettingsStore::flush()
{
    return m_defaults.flush();
}

void SettingsStore::setSettings(AppSettings settings)
{
    Q_EMIT settingsAboutToChange();
    m_settings = std::move(settings);
    persist(m_settings);
    Q_EMIT settingsChanged(m_settings);
}

void SettingsStore::update(const std::function<void(AppSettings &)> &change)
{
    AppSettings copy = m_settings;
    change(copy);
    setSettings(std::move(copy));
}

void SettingsStore::switchProfile(const QString &to, std::optional<AppSettings> seed)
{
    const QString key = sanitizedProfileKey(to);
    if (m_currentProfileKey && *m_currentProfileKey == key)
        return;
    m_currentProfileKey = key;
    m_defaults.setString(activeEntry(), key);
    m_activeKeyNeedsWrite = false;
    AppSettings next = loadProfile(key).value_or(seed.value_or(AppSettings::defaultValue()));
    setSettings(std::move(next));
}

QString SettingsStore::sanitizedProfileKey(const QString &name)
{
    static const QRegularExpression disallowedRuns(u"[^a-z0-9]+"_s);
    QString key = name.trimmed().toLower();
    key.replace(disallowedRuns, u"-"_s);
    qsizetype start = 0;
    qsizetype end = key.size();
    while (start < end && key.at(start) == u'-')
        ++start;
    while (end > start && key.at(end - 1) == u'-')
        --end;
    key = key.mid(start, end - start);
    return key.isEmpty() ? u"default"_s : key;
}

QMetaObject::Connection SettingsStore::observe(QObject *context, std::function<void(const AppSettings &)> observer)
{
    observer(m_settings);
    return connect(this, &SettingsStore::settingsChanged, context, [observer](const AppSettings &s) { observer(s); });
}

void SettingsStore::persist(const AppSettings &settings)
{
    if (!m_currentProfileKey)
        return;
    const QString entry = profileEntry(*m_currentProfileKey);
    if (m_activeKeyNeedsWrite) {
        m_defaults.setString(activeEntry(), *m_currentProfileKey);
        m_activeKeyNeedsWrite = false;
    }
    if (const auto unreadable = m_unreadable.constFind(*m_currentProfileKey); unreadable != m_unreadable.constEnd()) {
        m_defaults.keepAside(entry, *unreadable);
        m_unreadable.erase(unreadable);
    }
    // Encoding takes a while: the store may do it off this thread, on its own copy (the lists
    // and texts are shared, not copied).
    m_defaults.setDataEncodedLater(entry, [settings] { return settings.encode(AppSettings::QueueLists::apart); });
    // A profile the backup has no copy of yet gets one with its first save, so that damage
    // before the next start does not lose it. Its lists stay beside the settings file.
    if (KeyValueStore *backup = m_defaults.backup(); backup && !m_backedUp.contains(*m_currentProfileKey)) {
        backup->setDataEncodedLater(entry, [settings] { return settings.encode(AppSettings::QueueLists::apart); });
        backup->setString(activeEntry(), *m_currentProfileKey);
        m_backedUp.insert(*m_currentProfileKey);
    }
    // The queue's lists only when they are not the ones this profile holds already.
    const auto stored = m_storedQueueLists.constFind(*m_currentProfileKey);
    if (stored == m_storedQueueLists.cend() || !stored->tracks.isSameAs(settings.lastPlayQueue.tracks)
        || !stored->filePaths.isSameAs(settings.localQueue.filePaths)) {
        m_storedQueueLists.insert(*m_currentProfileKey, {settings.lastPlayQueue.tracks, settings.localQueue.filePaths});
        AppSettings lists;
        lists.lastPlayQueue.tracks = settings.lastPlayQueue.tracks;
        lists.localQueue.filePaths = settings.localQueue.filePaths;
        // Lists that no longer read are kept aside before they are replaced, as a profile is.
        m_defaults.setDataApart(
            queueListsEntry(*m_currentProfileKey), [lists] { return lists.encodeQueueLists(); },
            [](const QByteArray &stored) { return AppSettings::decodeQueueLists(stored).readInFull; });
    }
}

SettingsStore::QueueLists SettingsStore::storedQueueLists(KeyValueStore &defaults, const QString &key)
{
    // Read and decoded once, by whichever list is read first.
    struct Stored {
        std::shared_ptr<LazyBytes> bytes;
        std::once_flag once;
        AppSettings::StoredQueueLists lists;
        const AppSettings::StoredQueueLists &get()
        {
            std::call_once(once, [this] {
                lists = AppSettings::decodeQueueLists(bytes->bytes());
                bytes.reset();
            });
            return lists;
        }
    };
    auto stored = std::make_shared<Stored>();
    stored->bytes = defaults.dataApart(queueListsEntry(key));
    return {SavedTrackList::later([stored] { return stored->get().tracks; }),
            SavedPathList::later([stored] { return stored->get().filePaths; })};
}

bool SettingsStore::takeQueueLists(AppSettings &settings, const QueueLists &lists)
{
    // A profile written before the lists were kept apart holds them itself.
    const bool tracksApart = settings.lastPlayQueue.tracks.isEmpty();
    const bool pathsApart = settings.localQueue.filePaths.isEmpty();
    if (tracksApart)
        settings.lastPlayQueue.tracks = lists.tracks;
    if (pathsApart)
        settings.localQueue.filePaths = lists.filePaths;
    return tracksApart && pathsApart;
}

std::optional<AppSettings> SettingsStore::storedProfile(KeyValueStore &defaults, const QString &key)
{
    const auto data = defaults.data(profileEntry(key));
    std::optional<AppSettings> settings = data ? AppSettings::decode(*data) : std::nullopt;
    if (settings)
        takeQueueLists(*settings, storedQueueLists(defaults, key));
    return settings;
}

std::optional<AppSettings> SettingsStore::loadProfile(const QString &key)
{
    const QString entry = profileEntry(key);
    KeyValueStore *backup = m_defaults.backup();
    // Lists kept apart live beside the settings file, not in the backup: both read them there.
    const QueueLists apartLists = storedQueueLists(m_defaults, key);
    bool listsApart = false;
    const auto decodeWithLists = [&](const QByteArray &text, unsigned *unread) {
        std::optional<AppSettings> decoded = AppSettings::decode(text, unread);
        if (decoded)
            listsApart = takeQueueLists(*decoded, apartLists);
        return decoded;
    };
    const auto backedUp = [&]() -> std::optional<AppSettings> {
        const auto saved = backup ? backup->data(entry) : std::nullopt;
        return saved ? decodeWithLists(*saved, nullptr) : std::nullopt;
    };
    // What this run knows the profile holds apart: the next write leaves those lists alone.
    const auto noteStoredLists = [&](const AppSettings &settings) {
        if (apartLists.tracks.isSameAs(settings.lastPlayQueue.tracks)
            && apartLists.filePaths.isSameAs(settings.localQueue.filePaths))
            m_storedQueueLists.insert(key, apartLists);
        else
            m_storedQueueLists.remove(key);
    };

    const auto data = m_defaults.data(entry);
    if (data) {
        unsigned unread = 0;
        auto decoded = decodeWithLists(*data, &unread);
        if (decoded && !unread) {
            if (backup) {
                // Re-encoded, so the backup never keeps credentials an older file still held. A
                // profile that holds its lists itself is backed up with them.
                const auto lists = listsApart ? AppSettings::QueueLists::apart : AppSettings::QueueLists::inDocument;
                backup->setDataEncodedLater(entry, [settings = *decoded, lists] { return settings.encode(lists); });
                backup->setString(activeEntry(), key);
                m_backedUp.insert(key);
            }
            noteStoredLists(*decoded);
            return decoded;
        }
        // The text as stored goes aside before the profile is next written.
        m_unreadable.insert(key, *data);
        if (decoded) {
            // Keep what was read; the groups that were not come from the backup.
            if (auto saved = backedUp()) {
                m_backedUp.insert(key);
                decoded->takeGroups(*saved, unread);
                qCWarning(lcSettings, "Settings profile %s was read in part; the rest was restored from the backup",
                          qPrintable(key));
            } else {
                qCWarning(lcSettings, "Settings profile %s was read in part", qPrintable(key));
            }
            noteStoredLists(*decoded);
            return decoded;
        }
    }
    if (auto restored = backedUp()) {
        m_backedUp.insert(key);
        qCWarning(lcSettings, "Settings profile %s could not be read; restored it from the backup", qPrintable(key));
        noteStoredLists(*restored);
        return restored;
    }
    if (data)
        qCWarning(lcSettings, "Settings profile %s could not be read and has no readable backup", qPrintable(key));
    m_storedQueueLists.remove(key);
    return std::nullopt;
}

} // namespace lunavo
