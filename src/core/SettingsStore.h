#pragma once

#include "AppSettings.h"
#include "KeyValueStore.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <functional>

namespace lunavo {

// Owns the active profile's settings. Once a profile is active, every assignment is
// handed to the key-value store at once; before that, changes stay in memory.
//
// A profile that reads cleanly is copied to the store's backup; one created by this run is
// copied at every save until a later run has read it cleanly. One that cannot be read in full
// (a damaged value, a key it does not know) is restored from that backup as far as it can be,
// and its text is kept aside by the store before the first write replaces it.
//
// The saved queue's two long lists are kept apart from the rest of their profile (under the
// profile's entry followed by ".playQueue"), written only when they change, and read when
// first needed. Each save of them carries a revision (which begins with the time of the save),
// the current tracks and the shuffle flag of that moment, and the profile names the revision of
// the lists it goes with; the lists are handed over before the profile, so the profile never
// names lists the disk does not hold yet. Their clean copy is kept as the profile's backup is:
// the lists as a start last read them cleanly, or as last saved until a start has; a copy of
// its own, which damage to the lists in place does not reach. Lists that do not read, or that
// are older than the clean copy and not the ones the profile names, are restored from the copy
// (intact lists the copy is taken over are kept aside by the store before they are replaced);
// lists that are not the ones the profile names come with the current track saved with them,
// never with the profile's. Lists found with no clean copy to be had get one with their next
// save. A profile restored from the backup never has intact lists replaced by an empty queue or
// by the shorter one it came back with. A profile written with the lists inside it is read as it
// is, and keeps them apart from its next write on.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kActiveProfileKey = "app.settings.activeProfileKey";
    static constexpr const char *kProfilePrefix = "app.settings.profile.";

    explicit SettingsStore(KeyValueStore &defaults, QObject *parent = nullptr);
    // Waits for the last write, as flush() does.
    ~SettingsStore() override;

    const AppSettings &settings() const { return m_settings; }
    // Publishes and writes the whole value, even when it equals the current one.
    void setSettings(AppSettings settings);
    // Changes a copy of the settings and assigns it.
    void update(const std::function<void(AppSettings &)> &change);

    const std::optional<QString> &currentProfileKey() const { return m_currentProfileKey; }
    void switchProfile(const QString &to, std::optional<AppSettings> seed = std::nullopt);

    static QString sanitizedProfileKey(const QString &name);

    // The profile `key` as stored in `defaults`, lists included; nothing when it does not read.
    static std::optional<AppSettings> storedProfile(KeyValueStore &defaults, const QString &key);

    // A small value kept in `defaults` beside the profiles (the keyring's deletes still to be
    // sent, the date of the last update check), with a copy under the same key in the backup
    // that follows every write. Such a value is always stored, with an end of its own, so that a
    // missing or cut one is told from one that holds nothing.
    enum class StoredReads {
        clean,
        // Reads, but lacks the end that shows it was stored in full (written before values had one).
        unsure,
        no,
    };
    // Gives the value stored under `key` when `reads` finds it clean, without reading the backup.
    // Else, when the backup holds one that reads clean, that one, logged and written back at once
    // (the text that did not read kept aside first); else the stored text as it is, if any (kept
    // aside and logged unless `reads` found it unsure).
    static std::optional<QString> backedUpString(KeyValueStore &defaults, const QString &key,
                                                 const std::function<StoredReads(const QString &)> &reads);
    // Stores `value` under `key` in `defaults` and its backup alike.
    static void setBackedUpString(KeyValueStore &defaults, const QString &key, const QString &value);

    // Returns once every assignment so far is on disk (or could not be written). Called when
    // the application quits; it blocks for as long as the last write takes.
    bool flush();

    // The current track and shuffle flag that go with the saved queue `saved` of the active
    // profile, settled on any thread (it reads the lists when they are not read yet): those
    // saved with the lists when the profile's own do not belong with them.
    std::function<LastPlayQueueSettings(LastPlayQueueSettings)> savedQueueSettling() const;

    // Calls `observer` with the current settings now and with every later value.
    QMetaObject::Connection observe(QObject *context, std::function<void(const AppSettings &)> observer);

Q_SIGNALS:
    void settingsAboutToChange();
    void settingsChanged(const lunavo::AppSettings &settings);

private:
    void persist(const AppSettings &settings);
    // The lists a profile keeps apart, as read at start-up: decoded when first needed, on any thread.
    struct StoredLists;
    // Which intact lists, read by this run, their clean copy was taken over, and whether they had
    // a clean copy at all.
    struct ReplacedLists;
    struct QueueLists {
        SavedTrackList tracks;
        SavedPathList filePaths;
        // Read from the store (the revision is known once they are), or written by this run.
        std::shared_ptr<StoredLists> read;
        QString revision;
        // Of the lists this run read from the store, kept while this run saves over them: they go
        // aside before a save replaces them when their clean copy was taken in their stead.
        std::shared_ptr<ReplacedLists> replaced;
    };
    // The lists the profile `key` holds apart, read when first needed; `named` is the revision
    // the profile names and `profileQueue` its own current track and shuffle flag.
    static QueueLists storedQueueLists(KeyValueStore &defaults, const QString &key, const QString &named,
                                       const AppSettings &profile);
    // Gives `settings` the lists kept apart in place of its own empty ones; true when both are
    // the ones kept apart.
    static bool takeQueueLists(AppSettings &settings, const QueueLists &lists);
    // The profile as stored, else as last backed up; nothing when neither reads.
    std::optional<AppSettings> loadProfile(const QString &key);

    KeyValueStore &m_defaults;
    std::optional<QString> m_currentProfileKey;
    AppSettings m_settings;
    // Stored texts of profiles that did not read in full, by profile key: kept aside before
    // the profile is next written.
    QHash<QString, QByteArray> m_unreadable;
    // The active-profile entry was missing or named no profile and was taken from the backup.
    bool m_activeKeyNeedsWrite = false;
    // The queue lists each profile holds apart, as last written or read by this run.
    QHash<QString, QueueLists> m_storedQueueLists;
    // The settings each profile was last saved with by this run.
    QHash<QString, AppSettings> m_lastSaved;
    // Profiles whose lists this run found stored: their clean copy is the lists as read (unless
    // none was to be had, see ReplacedLists). The copy of others follows every save of their lists.
    QSet<QString> m_listsCopied;
    // Profiles the backup holds a readable copy of, as far as this run knows, and those among
    // them that no run has read cleanly yet: their backup follows every save.
    QSet<QString> m_backedUp;
    QSet<QString> m_backupFollows;
    // Profiles restored from the backup by this run, with the saved tracks they came back with:
    // their intact lists are replaced neither by an empty queue nor by those tracks when shorter.
    QHash<QString, SavedTrackList> m_restoredFromBackup;
};

} // namespace lunavo
