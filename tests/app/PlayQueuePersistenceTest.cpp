#include "AppStateFixture.h"
#include "core/Worker.h"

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
    workerPool().waitForDone();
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

} // namespace
