#include "AppStateFixture.h"
#include "core/Worker.h"
#include "platform/QSettingsKeyValueStore.h"

#include <QSignalSpy>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

const QString kLocalProfile = u"local-files"_s;

class PlayQueuePersistenceTest : public AppStateFixture {
protected:
    // The stored text of the local profile and of its queue lists.
    std::optional<QByteArray> storedProfileText() const
    {
        return defaults.data(QString::fromLatin1(SettingsStore::kProfilePrefix) + kLocalProfile);
    }
    std::optional<QByteArray> storedListsText() const
    {
        return defaults.data(QString::fromLatin1(SettingsStore::kProfilePrefix) + kLocalProfile + u".playQueue"_s);
    }
};

// Every command saves the queue once, whether the queue manager announced the change too or
// not; a new current track leaves the saved lists as they are stored.
TEST_F(PlayQueuePersistenceTest, ACommandSavesOnceAndANewCurrentTrackLeavesTheListsAlone)
{
    start();
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s), three = localTrack(u"three"_s),
                     four = localTrack(u"four"_s);
    app->playLocalTracks({one, two, three, four});
    ASSERT_TRUE(storedListsText());
    const QByteArray lists = *storedListsText();
    QSignalSpy writes(&app->settingsStore(), &SettingsStore::settingsChanged);

    app->advanceToNextTrack();
    EXPECT_EQ(writes.size(), 1);
    EXPECT_EQ(storedListsText()->constData(), lists.constData());
    EXPECT_EQ(storedProfile(kLocalProfile)->lastPlayQueue, savedQueue({one, two, three, four}, two.id));
    EXPECT_EQ(storedProfile(kLocalProfile)->localQueue.currentTrackID, two.id);

    // A move is announced by the queue and saved by the command: one write with the new order.
    writes.clear();
    app->movePlayQueueTrack(four.id, three.id);
    EXPECT_EQ(writes.size(), 1);
    EXPECT_EQ(storedProfile(kLocalProfile)->lastPlayQueue, savedQueue({one, two, four, three}, two.id));
    EXPECT_EQ(storedProfile(kLocalProfile)->localQueue.filePaths, (QStringList{one.id, two.id, four.id, three.id}));
    // The profile itself holds no track.
    EXPECT_FALSE(storedProfileText()->contains(three.id.toUtf8()));

    // Once that save is written, nothing else holds the queue's list: the next move edits it in
    // place, and is saved all the same.
    app->settingsStore().flush();
    threadPool(Pool::worker).waitForDone();
    const MediaTrack *inPlace = app->queueManager().playbackQueue().constData();
    writes.clear();
    app->movePlayQueueTrack(three.id, four.id);
    EXPECT_EQ(app->queueManager().playbackQueue().constData(), inPlace);
    EXPECT_EQ(writes.size(), 1);
    EXPECT_EQ(storedProfile(kLocalProfile)->lastPlayQueue, savedQueue({one, two, three, four}, two.id));

    // Nothing changed: nothing is written.
    writes.clear();
    app->persistCurrentPlayQueue();
    EXPECT_EQ(writes.size(), 0);
}

// A queue restored whole is the one saved: a start does not write its lists again. Saved by an
// earlier version inside the profile, they move into their own entry with the next save.
TEST_F(PlayQueuePersistenceTest, ARestoredQueueIsNotWrittenAgain)
{
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s);
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    stored.lastPlayQueue = savedQueue({one, two}, two.id);
    stored.localQueue.filePaths = QStringList{one.id, two.id};
    storeProfile(kLocalProfile, stored);

    start();
    ASSERT_TRUE(queueRestored());
    ASSERT_TRUE(previewPrepared());
    app->goToPreviousTrack();
    ASSERT_TRUE(storedListsText());
    EXPECT_FALSE(storedProfileText()->contains(two.id.toUtf8()));
    const QByteArray lists = *storedListsText();

    restart();
    ASSERT_TRUE(queueRestored());
    ASSERT_TRUE(previewPrepared());
    EXPECT_EQ(queueIDs(), (QStringList{one.id, two.id}));
    EXPECT_EQ(app->queueManager().currentTrack()->id, one.id);
    EXPECT_EQ(storedListsText()->constData(), lists.constData());
    EXPECT_EQ(storedProfile(kLocalProfile)->lastPlayQueue, savedQueue({one, two}, one.id));
}

// A track queued twice: the copy that was playing is the one current after a restart, also
// when a file before it has gone meanwhile.
TEST_F(PlayQueuePersistenceTest, ARestartKeepsThePlayingCopyOfARepeatedTrack)
{
    AppSettings stored;
    stored.mediaSource = ActiveMediaSource::local;
    storeProfile(kLocalProfile, stored);
    start();
    const MediaTrack one = localTrack(u"one"_s), two = localTrack(u"two"_s), three = localTrack(u"three"_s);
    app->playLocalTracks({one, two, one, three});
    app->selectPlayQueueTrack(one.id, 2);
    ASSERT_EQ(app->queueManager().currentQueueIndex(), 2);

    restart();
    ASSERT_TRUE(queueRestored());
    ASSERT_TRUE(previewPrepared());
    EXPECT_EQ(queueIDs(), (QStringList{one.id, two.id, one.id, three.id}));
    EXPECT_EQ(app->queueManager().currentQueueIndex(), 2);
    EXPECT_EQ(app->queueManager().nextTrack()->id, three.id);

    ASSERT_TRUE(QFile::remove(two.id));
    restart();
    ASSERT_TRUE(queueRestored());
    ASSERT_TRUE(previewPrepared());
    EXPECT_EQ(queueIDs(), (QStringList{one.id, one.id, three.id}));
    EXPECT_EQ(app->queueManager().currentQueueIndex(), 1);
    EXPECT_EQ(app->queueManager().nextTrack()->id, three.id);
}

// Moves and removals in quick succession, with the saved queue read (written out) between
// some of them or not at all: what is stored is always the queue of now, and no edit copies
// the queue's own list, even while the saves before it are still waiting to be written.
TEST_F(PlayQueuePersistenceTest, QuickEditsAreSavedWithoutCopyingTheQueue)
{
    start();
    QList<MediaTrack> tracks;
    for (const QString &name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s, u"g"_s})
        tracks.append(localTrack(name));
    const auto id = [&](int i) { return tracks.at(i).id; };
    // A list of the queue's own, as the importer hands it over.
    QList<MediaTrack> given = tracks;
    given.detach();
    app->playLocalTracks(std::move(given));
    app->advanceToNextTrack();
    // The starting playback may hold the list it began with: the first move leaves it that.
    app->movePlayQueueTrack(id(6), id(3));
    tracks.move(6, 3);
    ASSERT_TRUE(storedProfile(kLocalProfile));
    threadPool(Pool::worker).waitForDone();
    const MediaTrack *inPlace = app->queueManager().playbackQueue().constData();

    struct Step {
        bool remove;
        int track;
        std::optional<int> before; // none: to the end
        bool readAfter;
    };
    const QList<Step> steps{{false, 6, 2, false}, {false, 3, std::nullopt, false},
                            {true, 4, {}, true},  {false, 2, 5, false},
                            {true, 6, {}, false}, {false, 5, 2, false},
                            {false, 3, 5, true},  {false, 2, std::nullopt, false}};
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        SCOPED_TRACE(i);
        if (step.remove)
            app->removePlayQueueTrack(id(step.track));
        else
            app->movePlayQueueTrack(id(step.track), step.before ? std::optional(id(*step.before)) : std::nullopt);
        EXPECT_EQ(app->queueManager().playbackQueue().constData(), inPlace);
        if (!step.readAfter && i != steps.size() - 1)
            continue;
        const QList<MediaTrack> &order = app->queueManager().playbackQueue();
        QStringList paths;
        for (const MediaTrack &track : order)
            paths.append(track.id);
        const std::optional<AppSettings> stored = storedProfile(kLocalProfile);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->lastPlayQueue, savedQueue(order, id(1)));
        EXPECT_EQ(stored->localQueue.filePaths, paths);
    }
}

// Saves made back to back on the settings file, its writer still busy with the ones before:
// the quit's flush writes the last of them, and the next launch restores that queue.
TEST_F(PlayQueuePersistenceTest, TheLastOfQuickMovesIsWhatTheFileHoldsAfterQuit)
{
    QSettingsKeyValueStore file(files.filePath(u"Lunavo.conf"_s));
    settingsFile = &file;
    start();
    QList<MediaTrack> tracks;
    for (int i = 0; i < 400; ++i)
        tracks.append(localTrack(u"track %1 #%2%"_s.arg(i).arg(i % 7)));
    app->playLocalTracks(tracks);
    QList<MediaTrack> expected = tracks;
    for (int i = 0; i < 60; ++i) {
        const QList<MediaTrack> &order = app->queueManager().playbackQueue();
        const int size = int(order.size());
        const int source = 1 + (i * 37) % (size - 2), target = 1 + (i * 91 + 5) % (size - 1);
        const QString moved = order.at(source).id;
        const std::optional<QString> before = order.at(target).id;
        app->movePlayQueueTrack(moved, before);
        const MediaTrack track = expected.takeAt(source);
        expected.insert(target > source ? target - 1 : target, track);
        if (i % 20 == 19) {
            app->removePlayQueueTrack(expected.at(300).id);
            expected.removeAt(300);
        }
    }
    ASSERT_EQ(app->queueManager().playbackQueue(), expected);

    // As the shell quits: the last save, then the flush.
    app->persistCurrentPlayQueue();
    ASSERT_TRUE(app->settingsStore().flush());
    app.reset();
    waitUntilIdle();
    QSettingsKeyValueStore reread(files.filePath(u"Lunavo.conf"_s));
    const std::optional<AppSettings> stored = SettingsStore::storedProfile(reread, kLocalProfile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->lastPlayQueue, savedQueue(expected, tracks.first().id));
    QStringList paths;
    for (const MediaTrack &track : expected)
        paths.append(track.id);
    EXPECT_EQ(stored->localQueue.filePaths, paths);

    settingsFile = &reread;
    start();
    ASSERT_TRUE(queueRestored());
    EXPECT_EQ(app->queueManager().playbackQueue().size(), expected.size());
    EXPECT_EQ(queueIDs(), paths);
    // The stores go before the application state would.
    app.reset();
    settingsFile = nullptr;
}

// The settings file deleted or cut, in the first session of a profile or after a clean restart:
// the profile comes back from the backup with its source, and the saved queue with the current
// track saved with it; the queue file is never emptied on the way.
TEST_F(PlayQueuePersistenceTest, AProfileRestoredFromTheBackupBringsItsQueueBack)
{
    struct Case {
        const char *name;
        bool cleanRestart;
        bool deleted;
    };
    const Case cases[] = {
        {"first session, file deleted", false, true},
        {"first session, file cut", false, false},
        {"after a clean restart, file deleted", true, true},
        {"after a clean restart, file cut", true, false},
    };
    QList<MediaTrack> tracks;
    QStringList ids;
    for (const QString &name : {u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}) {
        tracks.append(localTrack(name));
        ids.append(tracks.last().id);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Lunavo.conf"_s);
        const auto run = [&](const std::function<void()> &steps) {
            QSettingsKeyValueStore file(path);
            settingsFile = &file;
            start();
            steps();
            ASSERT_TRUE(app->settingsStore().flush());
            app.reset();
            waitUntilIdle();
            settingsFile = nullptr;
        };
        run([&] {
            app->playLocalTracks(tracks);
            app->advanceToNextTrack();
            app->advanceToNextTrack();
        });
        if (c.cleanRestart) {
            // The current track this run moves to lives in the damaged file only.
            run([&] {
                ASSERT_TRUE(queueRestored());
                app->advanceToNextTrack();
            });
        }
        if (c.deleted) {
            ASSERT_TRUE(QFile::remove(path));
        } else {
            QFile file(path);
            ASSERT_TRUE(file.resize(file.size() - 20));
        }
        run([&] {
            ASSERT_TRUE(queueRestored());
            EXPECT_EQ(queueIDs(), ids);
            EXPECT_EQ(app->queueManager().currentTrack()->id, ids.at(2));
            EXPECT_EQ(settings().mediaSource, ActiveMediaSource::local);
        });
        run([&] {
            ASSERT_TRUE(queueRestored());
            EXPECT_EQ(queueIDs(), ids);
        });
    }
}

} // namespace
