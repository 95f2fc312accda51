#pragma once

#include "core/KeyValueStore.h"
#include "core/LazyBytes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace lunavo {

using LazyValues = QHash<QString, std::shared_ptr<LazyBytes>>;

// Writes an INI settings file (the format QSettings reads) from a thread of its own, so the
// caller never waits on the disk. Each write replaces the whole file atomically: a temporary
// file in the same folder is written, synced and renamed over the old one, so a crash or a
// full disk mid-write leaves the previous file whole. Writes that arrive while one is under
// way are coalesced: only the latest content goes out next.
class SettingsFileWriter {
public:
    explicit SettingsFileWriter(QString path);
    // Writes what is still waiting, then stops.
    ~SettingsFileWriter();
    SettingsFileWriter(const SettingsFileWriter &) = delete;
    SettingsFileWriter &operator=(const SettingsFileWriter &) = delete;

    // The file's next content: every key and value. A lazy value is made on the writer thread
    // and stands in for the plain value of its key, unless it comes out empty.
    void write(QHash<QString, QVariant> values, LazyValues lazy = {});
    // The file's next content: what the file holds then, with `values` set and `removed`
    // taken out (for a store that has not read its file).
    void writeOver(QHash<QString, QVariant> values, LazyValues lazy, QSet<QString> removed);
    // Writes `bytes` (made on the writer thread) to the file `path`, a file of its own, before
    // the settings file's next content; a newer value for the same file handed over before then
    // replaces it. Nothing is written when the bytes come out empty. With `check`, the file this
    // run first replaces there is read and judged: an unreadable one is kept aside as keepAside
    // keeps a value, under `asideKey`, and one to leave stays as it is (the bytes are dropped).
    // When `copyFollows` (asked on the writer thread) says so, the bytes written there are
    // written to "<path>.bak" too, a file of its own (see keepCopy). One that reads but is judged
    // replaced by its clean copy is kept aside too, named "replaced" instead of "unreadable".
    void writeApart(const QString &path, std::shared_ptr<LazyBytes> bytes, KeyValueStore::ApartCheck check = {},
                    QString asideKey = {}, KeyValueStore::CopyFollows copyFollows = {});
    // Makes `bytes` (made on the writer thread; nothing when they come out empty) the clean copy
    // of the file `path`: "<path>.bak", written as a file of its own (never a link, so damage to
    // the file in place cannot reach it) before the settings file's next content, and only when
    // it does not hold those bytes already.
    void keepCopy(const QString &path, std::shared_ptr<LazyBytes> bytes);
    // The content of the file `path` as it stands now: the value last handed over for it while
    // anyone holds that, else the file as it is, read when first asked for and in any case
    // before a value handed over later replaces it.
    std::shared_ptr<LazyBytes> readApart(const QString &path);
    // Keeps `bytes` in a new private file beside the settings file, named after `key` (the file's
    // own name alone when it is empty) and the time, before the next content is written; the
    // file is not replaced until it is.
    void keepAside(const QString &key, QByteArray bytes);
    // Returns once everything handed over so far has been tried; false when something could
    // not be written (it stays waiting and is tried again with the next write or flush).
    bool flush();

    const QString &path() const { return m_path; }

    // Every key and value of an INI file, as QSettings reads it. With `foreign`, lines that are
    // no settings are left out, and `foreign` receives the whole text when there were any.
    static QHash<QString, QVariant> readFile(const QString &path, QByteArray *foreign = nullptr);
    // The INI text QSettings reads back as `values`.
    static QByteArray iniText(const QHash<QString, QVariant> &values);
    // Writes `bytes` to `path` through a synced temporary file renamed over it, mode 0600.
    static bool writeFileAtomically(const QString &path, const QByteArray &bytes);
    // Called on the writer thread just before each file is replaced (a test stops the process
    // there, as a crash would).
    static std::function<void(const QString &path)> &replaceObserver();

private:
    struct Content {
        QHash<QString, QVariant> values;
        LazyValues lazy;
        QSet<QString> removed;
        bool overFile = false;
    };
    struct Aside {
        QString key;
        QByteArray bytes;
        QString fileName; // chosen when first written
        // The value reads, but its clean copy was taken in its stead: kept as "replaced".
        bool replacedByCopy = false;
    };
    // How the file a value kept apart replaces is checked.
    struct ApartCheck {
        KeyValueStore::ApartCheck verdict;
        QString asideKey;
    };

    void run();
    void hand(Content content);
    using CopiesFollowing = QHash<QString, KeyValueStore::CopyFollows>;
    bool writeOut(const std::optional<Content> &content, QList<Aside> &asides, LazyValues &apart,
                  const CopiesFollowing &follows, LazyValues &copies);
    // Whoever asked for the file `path` as it was gets that before it is replaced.
    void readBeforeReplacing(const QString &path);
    bool writeAside(Aside &aside) const;
    // Judges the file at `path` before it is replaced: kept aside, or to be left. False when
    // what it called for could not be done.
    bool settleReplaced(const QString &path, const ApartCheck &check, bool &leave);
    // Writes `bytes` to "<path>.bak" (with `unlessHeld`, unless it holds them already); a
    // failure is logged and does not stop the write (the copy is a safety net).
    void writeCopy(const QString &path, const QByteArray &bytes, bool unlessHeld);
    static void replacing(const QString &path);
    bool hasWaitingLocked() const
    {
        return m_values.has_value() || !m_asides.isEmpty() || !m_apart.isEmpty() || !m_copies.isEmpty();
    }

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_settled;
    std::optional<Content> m_values;
    QList<Aside> m_asides;
    // Files of their own waiting to be written, by path; the value last handed over for each,
    // while anyone holds it; reads of files as they are, made before the file is next replaced.
    LazyValues m_apart;
    QHash<QString, std::weak_ptr<LazyBytes>> m_lastApart;
    QHash<QString, QList<std::weak_ptr<LazyBytes>>> m_apartReads;
    // Files kept apart to check before this run first replaces them, and those it has replaced.
    QHash<QString, ApartCheck> m_apartChecks;
    QSet<QString> m_apartReplaced;
    // Files kept apart whose copy may follow the next write of them, and what says whether it does.
    CopiesFollowing m_copyFollows;
    // Clean copies waiting to be written, by the path of the file they copy.
    LazyValues m_copies;
    quint64 m_requested = 0; // generation of the last hand-over
    quint64 m_taken = 0; // generation the writer thread last took up
    quint64 m_done = 0; // generation whose attempt has finished
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace lunavo
