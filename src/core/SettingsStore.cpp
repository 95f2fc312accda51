#include "SettingsStore.h"

#include "Log.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace lunavo {

namespace {
QString activeEntry() { return QString::fromLatin1(SettingsStore::kActiveProfileKey); }
QString profileEntry(const QString &key) { return QString::fromLatin1(SettingsStore::kProfilePrefix) + key; }
QString queueListsEntry(const QString &key) { return profileEntry(key) + u".playQueue"_s; }

// A revision no other save of the lists has: the profile names it, so that lists from another
// save (a crash between the two writes, an older file put back) are told apart. It begins with
// the time of the save, later in each new revision, so that of two lists the newer is known.
QString newRevision()
{
    static std::atomic<qint64> last = 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 previous = last.load();
    qint64 next = 0;
    do {
        next = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next));
    // Eight digits of time, then four random ones: as long as the random revisions before.
    constexpr quint32 kRandomRange = 36 * 36 * 36 * 36;
    return QString::number(next, 36) + u'-'
        + u"%1"_s.arg(QRandomGenerator::global()->bounded(kRandomRange), 4, 36, QLatin1Char('0'));
}

// When lists of revision `revision` were saved, in milliseconds; 0 when it does not say (lists
// an older version wrote).
qint64 savedAt(const QString &revision)
{
    const qsizetype dash = revision.indexOf(u'-');
    bool ok = false;
    const qint64 at = dash > 0 ? revision.left(dash).toLongLong(&ok, 36) : 0;
    return ok ? at : 0;
}
} // namespace

// What judging the lists found that later saves of them go by. The revision of the intact lists
// whose clean copy was taken in their stead: nothing else holds those lists, so they go aside
// before a save replaces them. And whether there was no clean copy to be had (lists damaged or
// missing with none, or no lists at all): the copy then follows every save of them, as it does
// for lists no start has read, so that it is there as soon as a good file is.
struct SettingsStore::ReplacedLists {
    std::weak_ptr<StoredLists> lists;
    std::mutex mutex;
    std::optional<QString> revision;
    bool withoutCopy = false;

    void set(const QString &replaced)
    {
        std::lock_guard lock(mutex);
        revision = replaced;
    }
    void setWithoutCopy()
    {
        std::lock_guard lock(mutex);
        withoutCopy = true;
    }
    // Each judges the lists first when nobody has yet and they are still held.
    std::optional<QString> judged();
    bool readWithoutCopy();
};

struct SettingsStore::StoredLists {
    QString profileKey;
    std::shared_ptr<ReplacedLists> replaced;
    std::shared_ptr<LazyBytes> file;
    std::shared_ptr<LazyBytes> copy;
    // What the profile says: the revision it names, its current tracks and shuffle flag.
    QString named;
    std::optional<QString> profileCurrent;
    std::optional<QString> profileLocalCurrent;
    bool profileShuffle = false;

    // The lists taken, and the current tracks and shuffle flag that go with them.
    struct Taken {
        QList<PersistedPlayQueueTrack> tracks;
        QStringList filePaths;
        QString revision;
        std::optional<QString> currentTrackID;
        std::optional<QString> localCurrentTrackID;
        bool isShuffleEnabled = false;
        // The profile's own current track goes with them.
        bool belongs = true;
        // The file does not hold them whole: they are written again at the first save.
        bool rewrite = false;
    };
    const Taken &get()
    {
        std::call_once(once, [this] { take(); });
        return taken;
    }
    // The text of the lists as read, when it read cleanly: what the clean copy is to hold. The
    // first to ask takes it.
    QByteArray cleanCopy()
    {
        get();
        std::lock_guard lock(cleanMutex);
        return std::exchange(cleanText, {});
    }
    // The profile's current track and shuffle flag, still as read, replaced by those that go
    // with the lists.
    void settle(std::optional<QString> &current, std::optional<QString> &localCurrent, bool &shuffle)
    {
        const Taken &t = get();
        if (t.belongs || current != profileCurrent || shuffle != profileShuffle || localCurrent != profileLocalCurrent)
            return;
        current = t.currentTrackID;
        localCurrent = t.localCurrentTrackID;
        shuffle = t.isShuffleEnabled;
    }

private:
    void use(AppSettings::StoredQueueLists &lists)
    {
        taken.tracks = std::move(lists.tracks);
        taken.filePaths = std::move(lists.filePaths);
        taken.revision = lists.revision;
        taken.belongs = lists.revision == named;
        if (taken.belongs) {
            taken.currentTrackID = profileCurrent;
            taken.localCurrentTrackID = profileLocalCurrent;
            taken.isShuffleEnabled = profileShuffle;
        } else {
            taken.currentTrackID = lists.currentTrackID;
            taken.localCurrentTrackID = lists.localCurrentTrackID;
            taken.isShuffleEnabled = lists.isShuffleEnabled;
        }
    }
    void take()
    {
        AppSettings::StoredQueueLists stored = AppSettings::decodeQueueLists(file->bytes());
        // A profile that names lists has them beside it: none there is damage too.
        const bool missing = !stored.isPresent && !named.isEmpty();
        // The lists were taken from their clean copy, which is there then.
        bool fromCopy = false;
        if (stored.isPresent && stored.readInFull) {
            // Lists the profile does not name are newer than it (a crash between the two writes)
            // or older (an older file put back): of those and the clean copy, the newer is taken.
            AppSettings::StoredQueueLists clean;
            if (stored.revision != named)
                clean = AppSettings::decodeQueueLists(copy->bytes());
            if (clean.isPresent && clean.readInFull && savedAt(clean.revision) > savedAt(stored.revision)) {
                // The file may be the newer after all (a clock set back between two runs): what it
                // holds is kept aside before it is replaced.
                replaced->set(stored.revision);
                use(clean);
                fromCopy = true;
                taken.rewrite = true;
                qCWarning(lcSettings,
                          "The saved queue of settings profile %s is older than its clean copy; restored the %lld "
                          "tracks of its clean copy, and the %lld tracks it held are kept aside before it is "
                          "replaced",
                          qPrintable(profileKey), qlonglong(taken.tracks.size()), qlonglong(stored.tracks.size()));
            } else {
                use(stored);
                // Read cleanly: these lists are the clean copy from now on.
                cleanText = file->bytes();
                if (!taken.belongs)
                    qCWarning(lcSettings,
                              "The saved queue of settings profile %s is not the one the profile names; took the "
                              "current track and shuffle flag saved with the queue",
                              qPrintable(profileKey));
            }
        } else if (stored.isPresent || missing) {
            AppSettings::StoredQueueLists clean = AppSettings::decodeQueueLists(copy->bytes());
            if (clean.isPresent && clean.readInFull) {
                use(clean);
                fromCopy = true;
                qCWarning(lcSettings,
                          "The saved queue of settings profile %s %s; restored the %lld tracks of its clean copy",
                          qPrintable(profileKey), missing ? "was missing" : "could not be read in full",
                          qlonglong(taken.tracks.size()));
            } else if (stored.isPresent) {
                use(stored);
                qCWarning(lcSettings,
                          "The saved queue of settings profile %s was read in part (%lld tracks); it has no clean copy",
                          qPrintable(profileKey), qlonglong(taken.tracks.size()));
            } else {
                qCWarning(lcSettings, "The saved queue of settings profile %s was missing; it has no clean copy",
                          qPrintable(profileKey));
            }
            taken.rewrite = true;
        }
        if (cleanText.isEmpty() && !fromCopy)
            replaced->setWithoutCopy();
        file.reset();
        copy.reset();
    }

    std::once_flag once;
    Taken taken;
    std::mutex cleanMutex;
    QByteArray cleanText;
};

std::optional<QString> SettingsStore::ReplacedLists::judged()
{
    if (const std::shared_ptr<StoredLists> read = lists.lock())
        read->get();
    std::lock_guard lock(mutex);
    return revision;
}

bool SettingsStore::ReplacedLists::readWithoutCopy()
{
    if (const std::shared_ptr<StoredLists> read = lists.lock())
        read->get();
    std::lock_guard lock(mutex);
    return withoutCopy;
}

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

SettingsStore::~SettingsStore() { flush(); }

bool SettingsStore::flush() { return m_defaults.flush(); }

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
    // The backup names the profile now active where it holds a copy of it, however that copy came.
    if (KeyValueStore *backup = m_defaults.backup(); backup && m_backedUp.contains(key))
        backup->setString(activeEntry(), key);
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
    const QString key = *m_currentProfileKey;
    const QString entry = profileEntry(key);
    m_lastSaved.insert(key, settings);
    if (m_activeKeyNeedsWrite) {
        m_defaults.setString(activeEntry(), key);
        m_activeKeyNeedsWrite = false;
    }
    if (const auto unreadable = m_unreadable.constFind(key); unreadable != m_unreadable.constEnd()) {
        m_defaults.keepAside(entry, *unreadable);
        m_unreadable.erase(unreadable);
    }

    // The lists go first, so that the profile never reaches the disk naming lists that have not.
    // A restored profile's intact lists are not replaced by shorter ones of its own: neither by
    // an empty queue (what a save before the queue is back holds) nor by the saved tracks it came
    // back with (an older backup's). Any other queue is one this run made (the user's), and is
    // saved whether or not the restored queue was ever read back. Lists that do not read are kept
    // aside. Intact lists whose clean copy was taken in their stead go aside before they are replaced.
    const auto restoredLists = m_restoredFromBackup.constFind(key);
    const bool restored = restoredLists != m_restoredFromBackup.cend();
    const bool restoredTracks = restored && settings.lastPlayQueue.tracks.isSameAs(*restoredLists);
    auto stored = m_storedQueueLists.find(key);
    const std::shared_ptr<ReplacedLists> replaced = stored != m_storedQueueLists.end() ? stored->replaced : nullptr;
    const auto check = [restored, restoredTracks, key, tracks = settings.lastPlayQueue.tracks,
                        replaced](const QByteArray &held) {
        const AppSettings::StoredQueueLists lists = AppSettings::decodeQueueLists(held);
        if (!lists.readInFull)
            return KeyValueStore::StoredApart::unreadable;
        if (restored && tracks.size() < lists.tracks.size() && (restoredTracks || tracks.isEmpty())) {
            qCWarning(lcSettings,
                      "Kept the saved queue of %lld tracks of settings profile %s: the profile was restored from the "
                      "backup, and the queue saved in its place held %lld",
                      qlonglong(lists.tracks.size()), qPrintable(key), qlonglong(tracks.size()));
            return KeyValueStore::StoredApart::leave;
        }
        if (replaced && replaced->judged() == lists.revision)
            return KeyValueStore::StoredApart::replacedByCopy;
        return KeyValueStore::StoredApart::clean;
    };
    // Lists no start has read yet have their clean copy follow every save of them, and so do
    // lists read without a clean copy to be had.
    KeyValueStore::CopyFollows copyFollows;
    if (!m_listsCopied.contains(key))
        copyFollows = [] { return true; };
    else if (replaced)
        copyFollows = [replaced] { return replaced->readWithoutCopy(); };
    if (stored == m_storedQueueLists.end() || !stored->tracks.isSameAs(settings.lastPlayQueue.tracks)
        || !stored->filePaths.isSameAs(settings.localQueue.filePaths)) {
        const QString revision = newRevision();
        AppSettings lists;
        lists.lastPlayQueue = settings.lastPlayQueue;
        lists.localQueue = settings.localQueue;
        m_defaults.setDataApart(
            queueListsEntry(key), [lists, revision] { return lists.encodeQueueLists(revision); }, check, copyFollows);
        stored = m_storedQueueLists.insert(key,
                                           {settings.lastPlayQueue.tracks, settings.localQueue.filePaths, nullptr,
                                            revision, replaced});
    } else if (stored->read && stored->revision.isEmpty()) {
        // Lists read that the file does not hold whole, as the profile names them, are written
        // again once, with the current track that goes with them.
        const QString revision = newRevision();
        m_defaults.setDataApart(
            queueListsEntry(key),
            [read = stored->read, revision] {
                const StoredLists::Taken &taken = read->get();
                if (!taken.rewrite)
                    return QByteArray();
                AppSettings lists;
                lists.lastPlayQueue = {taken.tracks, taken.currentTrackID, taken.isShuffleEnabled};
                lists.localQueue = {taken.filePaths, taken.localCurrentTrackID};
                return lists.encodeQueueLists(revision);
            },
            check, copyFollows);
        stored->revision = revision;
    }

    // Encoding takes a while: the store may do it off this thread, on its own copy (the lists
    // and texts are shared, not copied).
    const auto encode = [settings, read = stored->read, revision = stored->revision] {
        if (!read)
            return settings.encode(AppSettings::QueueLists::apart, revision);
        AppSettings s = settings;
        read->settle(s.lastPlayQueue.currentTrackID, s.localQueue.currentTrackID, s.lastPlayQueue.isShuffleEnabled);
        const StoredLists::Taken &taken = read->get();
        return s.encode(AppSettings::QueueLists::apart, taken.rewrite ? revision : taken.revision);
    };
    m_defaults.setDataEncodedLater(entry, encode);
    // A profile no run has read cleanly yet has its backup follow every save, so that damage
    // before the next start loses none of it. Its lists stay beside the settings file.
    if (KeyValueStore *backup = m_defaults.backup()) {
        if (!m_backedUp.contains(key)) {
            m_backedUp.insert(key);
            m_backupFollows.insert(key);
        }
        if (m_backupFollows.contains(key)) {
            backup->setDataEncodedLater(entry, encode);
            backup->setString(activeEntry(), key);
        }
    }
}

SettingsStore::QueueLists SettingsStore::storedQueueLists(KeyValueStore &defaults, const QString &key,
                                                          const QString &named, const AppSettings &profile)
{
    auto stored = std::make_shared<StoredLists>();
    stored->profileKey = key;
    stored->replaced = std::make_shared<ReplacedLists>();
    stored->replaced->lists = stored;
    stored->file = defaults.dataApart(queueListsEntry(key));
    stored->copy = defaults.dataApart(queueListsEntry(key) + u".bak"_s);
    stored->named = named;
    stored->profileCurrent = profile.lastPlayQueue.currentTrackID;
    stored->profileLocalCurrent = profile.localQueue.currentTrackID;
    stored->profileShuffle = profile.lastPlayQueue.isShuffleEnabled;
    return {SavedTrackList::later([stored] { return stored->get().tracks; }),
            SavedPathList::later([stored] { return stored->get().filePaths; }), stored, QString(), stored->replaced};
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
    QString named;
    std::optional<AppSettings> settings = data ? AppSettings::decode(*data, nullptr, &named) : std::nullopt;
    if (settings) {
        const QueueLists lists = storedQueueLists(defaults, key, named, *settings);
        if (takeQueueLists(*settings, lists))
            lists.read->settle(settings->lastPlayQueue.currentTrackID, settings->localQueue.currentTrackID,
                               settings->lastPlayQueue.isShuffleEnabled);
    }
    return settings;
}

std::optional<QString> SettingsStore::backedUpString(KeyValueStore &defaults, const QString &key,
                                                     const std::function<StoredReads(const QString &)> &reads)
{
    const std::optional<QString> stored = defaults.string(key);
    const StoredReads verdict = stored ? reads(*stored) : StoredReads::no;
    // Every write reaches the copy too: a value that reads in full needs nothing from it.
    if (verdict == StoredReads::clean)
        return stored;
    // A line a cut or a changed byte left unlike a text still counts as the value stored.
    std::optional<QByteArray> found = defaults.data(key);
    if (!found && stored)
        found = stored->toUtf8();
    KeyValueStore *backup = defaults.backup();
    const std::optional<QString> saved = backup ? backup->string(key) : std::nullopt;
    if (saved && reads(*saved) == StoredReads::clean) {
        if (found)
            defaults.keepAside(key, *found);
        qCWarning(lcSettings, "The settings value %s %s; restored it from the backup", qPrintable(key),
                  found ? "could not be read" : "was missing");
        defaults.setString(key, *saved);
        return saved;
    }
    // Written before values ended as they do now, with no copy to tell it from one cut short.
    if (verdict == StoredReads::unsure)
        return stored;
    if (found) {
        qCWarning(lcSettings, "The settings value %s could not be read and has no readable backup; it is kept aside",
                  qPrintable(key));
        defaults.keepAside(key, *found);
    }
    return stored;
}

void SettingsStore::setBackedUpString(KeyValueStore &defaults, const QString &key, const QString &value)
{
    defaults.setString(key, value);
    if (KeyValueStore *backup = defaults.backup())
        backup->setString(key, value);
}

std::function<LastPlayQueueSettings(LastPlayQueueSettings)> SettingsStore::savedQueueSettling() const
{
    std::shared_ptr<StoredLists> read;
    SavedTrackList tracks;
    if (m_currentProfileKey) {
        if (const auto stored = m_storedQueueLists.constFind(*m_currentProfileKey);
            stored != m_storedQueueLists.cend()) {
            read = stored->read;
            tracks = stored->tracks;
        }
    }
    return [read, tracks](LastPlayQueueSettings saved) {
        if (read && saved.tracks.isSameAs(tracks)) {
            std::optional<QString> localCurrent = read->profileLocalCurrent;
            read->settle(saved.currentTrackID, localCurrent, saved.isShuffleEnabled);
        }
        return saved;
    };
}

std::optional<AppSettings> SettingsStore::loadProfile(const QString &key)
{
    // A profile this run has saved comes back as saved, re-encoded as a read would give it. Its
    // stored text and the lists it names may still wait for the writer, which makes them (reading
    // and decoding the lists first where they came from the file): that is not this thread's work.
    if (const auto saved = m_lastSaved.constFind(key); saved != m_lastSaved.cend()) {
        std::optional<AppSettings> settings = AppSettings::decode(saved->encode(AppSettings::QueueLists::apart));
        if (settings)
            takeQueueLists(*settings, m_storedQueueLists.value(key));
        return settings;
    }
    const QString entry = profileEntry(key);
    KeyValueStore *backup = m_defaults.backup();
    // Lists kept apart live beside the settings file, not in the backup: both read them there,
    // each bound to the revision it names.
    struct Decoded {
        std::optional<AppSettings> settings;
        QueueLists lists;
        // The revision of the lists the profile names.
        QString named;
    };
    const auto decodeWithLists = [&](const QByteArray &text, QStringList *unread) {
        Decoded d;
        d.settings = AppSettings::decode(text, unread, &d.named);
        if (d.settings) {
            d.lists = storedQueueLists(m_defaults, key, d.named, *d.settings);
            if (!takeQueueLists(*d.settings, d.lists))
                d.lists = {};
        }
        return d;
    };
    const auto backedUp = [&]() -> Decoded {
        const auto saved = backup ? backup->data(entry) : std::nullopt;
        return saved ? decodeWithLists(*saved, nullptr) : Decoded{};
    };
    // What this run knows the profile holds apart: the next write leaves those lists alone.
    // Lists read cleanly become the clean copy (the store compares and writes it on its own
    // thread, which reads them if nothing has yet), as a profile read cleanly becomes its backup.
    const auto noteStoredLists = [&](const AppSettings &settings, const QueueLists &lists) {
        if (lists.read && lists.tracks.isSameAs(settings.lastPlayQueue.tracks)
            && lists.filePaths.isSameAs(settings.localQueue.filePaths)) {
            m_storedQueueLists.insert(key, lists);
            m_listsCopied.insert(key);
            m_defaults.keepApartCopy(queueListsEntry(key),
                                     std::make_shared<LazyBytes>([read = lists.read] { return read->cleanCopy(); }));
        } else {
            m_storedQueueLists.remove(key);
        }
    };

    const auto data = m_defaults.data(entry);
    if (data) {
        QStringList unread;
        Decoded decoded = decodeWithLists(*data, &unread);
        if (decoded.settings && unread.isEmpty()) {
            if (backup) {
                // Re-encoded, so the backup never keeps credentials an older file still held. A
                // profile that holds its lists itself is backed up with them.
                const bool listsApart = decoded.lists.read != nullptr;
                const auto lists = listsApart ? AppSettings::QueueLists::apart : AppSettings::QueueLists::inDocument;
                backup->setDataEncodedLater(entry, [settings = *decoded.settings, lists, named = decoded.named] {
                    return settings.encode(lists, named);
                });
                backup->setString(activeEntry(), key);
                m_backedUp.insert(key);
            }
            noteStoredLists(*decoded.settings, decoded.lists);
            return decoded.settings;
        }
        // The text as stored goes aside before the profile is next written.
        m_unreadable.insert(key, *data);
        if (decoded.settings) {
            // Keep what was read; the values that were not come from the backup.
            const QString values = unread.join(u", "_s);
            if (Decoded saved = backedUp(); saved.settings) {
                m_backedUp.insert(key);
                decoded.settings->takeValues(*saved.settings, unread);
                if (unread.contains(u"lastPlayQueue"_s) || unread.contains(u"lastPlayQueue.tracks"_s))
                    decoded.lists = saved.lists;
                m_restoredFromBackup.insert(key, decoded.settings->lastPlayQueue.tracks);
                qCWarning(lcSettings, "Settings profile %s was read in part; the rest was restored from the backup: %s",
                          qPrintable(key), qPrintable(values));
            } else {
                qCWarning(lcSettings,
                          "Settings profile %s was read in part; without a backup, took the defaults for: %s",
                          qPrintable(key), qPrintable(values));
            }
            noteStoredLists(*decoded.settings, decoded.lists);
            return decoded.settings;
        }
    }
    if (Decoded restored = backedUp(); restored.settings) {
        m_backedUp.insert(key);
        m_restoredFromBackup.insert(key, restored.settings->lastPlayQueue.tracks);
        qCWarning(lcSettings, "Settings profile %s could not be read; restored it from the backup", qPrintable(key));
        noteStoredLists(*restored.settings, restored.lists);
        return restored.settings;
    }
    if (data)
        qCWarning(lcSettings, "Settings profile %s could not be read and has no readable backup", qPrintable(key));
    m_storedQueueLists.remove(key);
    return std::nullopt;
}

} // namespace lunavo
