/*
 * Drives the search view model against a fake service, with both sharing one manual clock, so
 * every wait is an exact number of milliseconds and no test sleeps. A typed query waits 300 ms,
 * then goes to the service, which answers 100 ms later unless a test changes the delay; advancing
 * by 400 therefore covers a whole search. The tests replace the service's `answer` to choose
 * results or a failure, and read its `queries` and `tokens` to see what was asked and what was
 * cancelled. The later ones check what the result rows offer: requests to play or enqueue, the
 * pending mark, artwork and subtitles.
 */
#include "views/SearchViewModel.h"

#include "FakeSearchService.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lunavo;
using namespace lunavo::testing;
using namespace Qt::StringLiterals;

namespace {

using Content = SearchViewModel::Content;

// Short form of the fake service's track, with a track artist and no album artist unless a test
// says otherwise.
MediaTrack track(const QString &id, std::optional<QString> trackArtist = u"Artist"_s,
                 std::optional<QString> albumArtist = std::nullopt)
{
    return FakeSearchService::track(id, std::move(trackArtist), std::move(albumArtist));
}

// The members are declared in the order they depend on each other: the service and the view model
// use the clock, so it is built first and destroyed last. The provider reads `service` through the
// fixture each time it is called.
class SearchViewModelTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::shared_ptr<FakeSearchService> service = std::make_shared<FakeSearchService>(&clock);
    std::unique_ptr<SearchViewModel> search
        = std::make_unique<SearchViewModel>(clock, [this] { return std::shared_ptr<MediaService>(service); });
};

// Walks one view model through its states, from an empty field to results, no results and an
// error. The steps share that model, so each starts from what the one before left behind.
TEST_F(SearchViewModelTest, StateTable)
{
    // Length is counted in characters as a reader sees them, after trimming. "e" with a combining
    // accent is two code points, and a flag or an emoji with a skin tone is four UTF-16 units, yet
    // each counts as one and stays below the minimum of two. The clear button instead follows the
    // untrimmed text, so three spaces already show it.
    const struct {
        const char *name;
        QString query;
        Content content;
        QString message;
        bool clearButton;
    } cases[] = {
        {"empty", u""_s, Content::waitingForInput, u"Waiting for input..."_s, false},
        {"spaces only", u"   "_s, Content::waitingForInput, u"Waiting for input..."_s, true},
        {"one character between spaces", u"  a \n"_s, Content::tooShort, u"Enter at least 2 characters."_s, true},
        {"e with a combining accent", u"e\u0301"_s, Content::tooShort, u"Enter at least 2 characters."_s, true},
        {"an emoji with a skin tone", u"\U0001F44D\U0001F3FD"_s, Content::tooShort, u"Enter at least 2 characters."_s,
         true},
        {"flag of two regional indicators", u"\U0001F1EB\U0001F1F7"_s, Content::tooShort,
         u"Enter at least 2 characters."_s, true},
    };
    for (const auto &c : cases) {
        search->setQuery(c.query);
        EXPECT_EQ(search->content(), c.content) << c.name;
        EXPECT_EQ(search->stateMessage(), c.message) << c.name;
        EXPECT_EQ(search->showsClearButton(), c.clearButton) << c.name;
        // Lets a debounce run out, had one been started, so that the check after the loop proves
        // none of these inputs sends a request.
        clock.advance(1000);
    }
    EXPECT_TRUE(service->queries.isEmpty());

    // Two characters: waiting (nothing below the field), searching, then results.
    search->setQuery(u"e\u0301e"_s);
    // During the wait the state is already `results`, though there are no rows yet; this is how
    // the view leaves the space below the field blank.
    EXPECT_EQ(search->content(), Content::results);
    EXPECT_TRUE(search->tracks()->rows().isEmpty());
    // Stops one millisecond short of the debounce, and the next step of 1 ms sends the request,
    // which pins the wait to exactly 300 ms.
    clock.advance(299);
    EXPECT_TRUE(service->queries.isEmpty());
    clock.advance(1);
    // The query goes out with its combining accent as typed, and the service is asked for at most
    // 20 entries.
    EXPECT_EQ(service->queries, QStringList{u"e\u0301e"_s});
    EXPECT_EQ(service->limits, QList<int>{20});
    EXPECT_EQ(search->content(), Content::searching);
    EXPECT_EQ(search->stateMessage(), u"Searching..."_s);
    EXPECT_TRUE(search->isLoading());
    // While a request runs the clear button is hidden, although the field has text.
    EXPECT_FALSE(search->showsClearButton());
    clock.advance(100);
    EXPECT_EQ(search->content(), Content::results);
    EXPECT_FALSE(search->isLoading());
    ASSERT_EQ(search->tracks()->rows().size(), 1);

    service->answer = [](const QString &) { return MediaSearchResults(); };
    // The surrounding spaces are gone from the message, which quotes the trimmed query.
    search->setQuery(u" zz "_s);
    clock.advance(400);
    EXPECT_EQ(search->content(), Content::noResults);
    EXPECT_EQ(search->stateMessage(), u"No results for \"zz\"."_s);

    // The text of an exception thrown by the service becomes the state message, and the rows of
    // earlier searches are removed.
    service->answer = [](const QString &) -> MediaSearchResults {
        throw LunavoError(u"Select a Plex server in settings to continue."_s);
    };
    search->setQuery(u"zzz"_s);
    clock.advance(400);
    EXPECT_EQ(search->content(), Content::error);
    EXPECT_EQ(search->stateMessage(), u"Select a Plex server in settings to continue."_s);
    EXPECT_EQ(search->stateSymbol(), u"exclamationmark.triangle.fill"_s);
    EXPECT_TRUE(search->tracks()->rows().isEmpty());

    // The next run clears the error before its wait; clearing the field needs no request.
    search->setQuery(u"zzzz"_s);
    EXPECT_NE(search->content(), Content::error);
    search->clear();
    EXPECT_EQ(search->content(), Content::waitingForInput);
    clock.advance(1000);
    // The three are the accented query, "zz" and "zzz". "zzzz" was cleared during its wait and
    // never left.
    EXPECT_EQ(service->queries.size(), 3);
}

// Each edit restarts the whole wait. By the check for no queries 100 + 299 + 299 = 698 ms have
// passed since the first key, but only 299 since the last, so nothing has been sent; one more
// millisecond sends "abc" alone.
TEST_F(SearchViewModelTest, TypingWithinTheDebounceSendsOneRequest)
{
    search->setQuery(u"a"_s);
    clock.advance(100);
    search->setQuery(u"ab"_s);
    clock.advance(299);
    search->setQuery(u"abc"_s);
    clock.advance(299);
    EXPECT_TRUE(service->queries.isEmpty());
    clock.advance(1);
    EXPECT_EQ(service->queries, QStringList{u"abc"_s});
    clock.advance(1000);
    EXPECT_EQ(service->queries.size(), 1);
    EXPECT_EQ(search->searchedQuery(), u"abc"_s);
}

TEST_F(SearchViewModelTest, ReturnSearchesAtOnceAndNeverTwice)
{
    search->setQuery(u"ab"_s);
    search->submit();
    // The submitted search still goes through the clock as work due at once, so it needs this turn
    // of zero milliseconds before the service sees it.
    clock.advance(0);
    EXPECT_EQ(service->queries, QStringList{u"ab"_s});
    // The answer to "ab" is still 100 ms away here, so this covers pressing Return again while the
    // request runs.
    search->submit(); // asked for already
    clock.advance(1000);
    EXPECT_EQ(service->queries.size(), 1) << "the pause it cut short sends nothing more";
    EXPECT_EQ(search->content(), Content::results);

    search->setQuery(u"abc"_s);
    clock.advance(300); // the pause ends by itself
    // Here the debounce itself sent the request, and Return for the same text must not repeat it.
    search->submit();
    clock.advance(1000);
    EXPECT_EQ(service->queries, (QStringList{u"ab"_s, u"abc"_s}));

    search->setQuery(u"a"_s); // too short to search
    // Return skips the wait but not the minimum length.
    search->submit();
    clock.advance(1000);
    EXPECT_EQ(service->queries.size(), 2);
}

TEST_F(SearchViewModelTest, ALateAnswerForAnOlderQueryIsDropped)
{
    search->setQuery(u"ab"_s);
    clock.advance(300); // the request for "ab" is under way
    // Set after "ab" was sent, so "ab" still answers after 100 ms and only "abc" takes 500.
    service->answerDelayMs = 500;
    search->setQuery(u"abc"_s);
    ASSERT_EQ(service->tokens.size(), 1);
    // The token is cancelled in `setQuery` itself, not 300 ms later when the new request starts.
    EXPECT_TRUE(service->tokens[0].isCancelled()) << "the source asks nothing more for \"ab\"";
    // The cancelled request leaves the view loading: "Searching..." at once.
    EXPECT_EQ(search->content(), Content::searching);
    // 400 ms have passed since "ab" was typed, which is when its answer is due. It must leave
    // neither rows nor a searched query behind, even though "abc" has not been sent yet.
    clock.advance(100); // "ab" answers now
    EXPECT_EQ(search->content(), Content::searching);
    EXPECT_TRUE(search->tracks()->rows().isEmpty());
    EXPECT_TRUE(search->searchedQuery().isEmpty());
    // "abc" needs 300 ms of wait and 500 ms for its answer, counted from its typing; 100 + 1000
    // goes past that.
    clock.advance(1000);
    EXPECT_EQ(service->queries, (QStringList{u"ab"_s, u"abc"_s}));
    EXPECT_EQ(search->searchedQuery(), u"abc"_s);
    ASSERT_EQ(search->tracks()->rows().size(), 1);
    // The fake service builds its track ids from the query, so the id shows which answer is on
    // screen.
    EXPECT_EQ(search->tracks()->rows()[0][u"itemId"_s], u"abc-1"_s);
}

TEST_F(SearchViewModelTest, ResultsStayOnScreenWhileTheNextQueryWaits)
{
    search->setQuery(u"ab"_s);
    clock.advance(400);
    ASSERT_EQ(search->content(), Content::results);

    // A trailing space repeats the same search without "Searching...".
    search->setQuery(u"ab "_s);
    EXPECT_EQ(search->content(), Content::results);
    clock.advance(300);
    EXPECT_EQ(search->content(), Content::results);
    // The request is sent again although the trimmed text is the same; only the switch to the
    // searching state is left out.
    EXPECT_EQ(service->queries, (QStringList{u"ab"_s, u"ab"_s}));
    // Lets the repeated request finish, so the next edit doesn't cancel one and go straight to the
    // searching state.
    clock.advance(100);

    // One more character: the old results stay for the wait, then "Searching...".
    search->setQuery(u"abc"_s);
    clock.advance(299);
    EXPECT_EQ(search->content(), Content::results);
    // The rows still belong to "ab" at 299 ms, so the list doesn't flicker while someone types.
    EXPECT_EQ(search->tracks()->rows()[0][u"itemId"_s], u"ab-1"_s);
    clock.advance(1);
    EXPECT_EQ(search->content(), Content::searching);
}

TEST_F(SearchViewModelTest, AnAnswerAfterTheViewModelIsGoneTouchesNothing)
{
    search->setQuery(u"ab"_s);
    clock.advance(300);
    // The request is under way and its answer is still queued on the clock. The next advance
    // delivers it with the view model gone, so a callback that held on to a plain pointer would
    // touch freed memory here.
    search.reset();
    clock.advance(1000);
    EXPECT_EQ(service->queries.size(), 1);

    // And one destroyed during its wait sends nothing.
    search = std::make_unique<SearchViewModel>(clock, [this] { return std::shared_ptr<MediaService>(service); });
    search->setQuery(u"cd"_s);
    search.reset();
    clock.advance(1000);
    EXPECT_EQ(service->queries.size(), 1);
}

TEST_F(SearchViewModelTest, TheSearchGoesToTheSourceOfTheMomentItStarts)
{
    auto other = std::make_shared<FakeSearchService>(&clock);
    std::shared_ptr<FakeSearchService> current = service;
    // Captures `current` by reference, so the provider returns whichever service is set at the
    // moment it is called.
    SearchViewModel model(clock, [&current] { return std::shared_ptr<MediaService>(current); });
    model.setQuery(u"ab"_s);
    // Switched during the wait: the source is asked for when the request starts, not when the text
    // is typed, so `other` gets the query and `service` gets none.
    current = other;
    clock.advance(400);
    EXPECT_TRUE(service->queries.isEmpty());
    EXPECT_EQ(other->queries, QStringList{u"ab"_s});

    // A provider may return null when no source is set up. The search then ends in an error and
    // must not stay in its loading state.
    SearchViewModel unconfigured(clock, [] { return std::shared_ptr<MediaService>(); });
    unconfigured.setQuery(u"ab"_s);
    clock.advance(400);
    EXPECT_EQ(unconfigured.content(), Content::error);
    EXPECT_FALSE(unconfigured.isLoading());
}

TEST_F(SearchViewModelTest, RowButtonsAskTheQueueManager)
{
    // Five tracks, "t1" to "t5", and one album, so row n holds the track with the id "t" followed
    // by n + 1.
    service->answer = [](const QString &) {
        MediaSearchResults results;
        for (int n = 1; n <= 5; ++n)
            results.tracks.append(track(u"t%1"_s.arg(n)));
        results.albums = {MediaAlbum{u"a1"_s, u"Album"_s, u"Artist"_s, std::nullopt}};
        return results;
    };
    search->setQuery(u"ab"_s);
    clock.advance(400);
    QSignalSpy play(search.get(), &SearchViewModel::playTracksRequested);
    QSignalSpy enqueue(search.get(), &SearchViewModel::enqueueTracksRequested);
    QSignalSpy playAlbum(search.get(), &SearchViewModel::playAlbumRequested);
    QSignalSpy enqueueAlbum(search.get(), &SearchViewModel::enqueueAlbumRequested);

    search->playTrack(2);
    ASSERT_EQ(play.size(), 1);
    // Playing one row hands over the whole list along with the id to start from, so playback can
    // go on into the following tracks; row 2 gives "t3".
    EXPECT_EQ(play[0][0].value<QList<MediaTrack>>().size(), 5);
    EXPECT_EQ(play[0][1].toString(), u"t3"_s);

    // The flag tells "play next" (true) from "add to queue" (false).
    search->enqueueTrack(1, true);
    search->enqueueTrack(4, false);
    ASSERT_EQ(enqueue.size(), 2);
    EXPECT_EQ(enqueue[0][0].value<QList<MediaTrack>>(), QList<MediaTrack>{search->results().tracks[1]});
    EXPECT_TRUE(enqueue[0][1].toBool());
    EXPECT_FALSE(enqueue[1][1].toBool());

    search->playAlbum(0);
    search->enqueueAlbum(0, true);
    ASSERT_EQ(playAlbum.size(), 1);
    EXPECT_EQ(playAlbum[0][0].value<MediaAlbum>().id, u"a1"_s);
    ASSERT_EQ(enqueueAlbum.size(), 1);
    EXPECT_TRUE(enqueueAlbum[0][1].toBool());

    // Rows out of range ask for nothing.
    search->playTrack(5);
    search->playAlbum(-1);
    EXPECT_EQ(play.size() + playAlbum.size(), 2);

    // A row's buttons, in the order of the section's actions: play now, play next, add to queue.
    search->tracks()->act(3, 0);
    search->tracks()->act(3, 1);
    search->tracks()->act(3, 2);
    search->albums()->act(0, 2);
    // `playNow` does the same as action 0, so the album's play count rises to 2 while the action
    // that doesn't exist adds nothing.
    search->albums()->playNow(0);
    search->albums()->act(0, 3); // no such action
    ASSERT_EQ(play.size(), 2);
    EXPECT_EQ(play[1][1].toString(), u"t4"_s);
    ASSERT_EQ(enqueue.size(), 4);
    EXPECT_EQ(enqueue[2][0].value<QList<MediaTrack>>(), QList<MediaTrack>{search->results().tracks[3]});
    EXPECT_TRUE(enqueue[2][1].toBool());
    EXPECT_FALSE(enqueue[3][1].toBool());
    EXPECT_EQ(enqueueAlbum.size(), 2);
    EXPECT_FALSE(enqueueAlbum[1][1].toBool());
    EXPECT_EQ(playAlbum.size(), 2);

    // The row of the pending request, and only it, is pending.
    const auto pendingRows = [](const SearchResultSection *section) {
        QStringList ids;
        for (const QVariantMap &row : section->rows())
            if (row[u"isPending"_s].toBool())
                ids.append(row[u"itemId"_s].toString());
        return ids;
    };
    // The pending id is the kind of item, a dash and the item's id. A playlist with the same id
    // "a1" must therefore not mark the album.
    search->setPendingPlaybackID(u"track-t3"_s);
    EXPECT_EQ(pendingRows(search->tracks()), QStringList{u"t3"_s});
    EXPECT_TRUE(pendingRows(search->albums()).isEmpty());
    search->setPendingPlaybackID(u"album-a1"_s);
    EXPECT_TRUE(pendingRows(search->tracks()).isEmpty());
    EXPECT_EQ(pendingRows(search->albums()), QStringList{u"a1"_s});
    search->setPendingPlaybackID(u"playlist-a1"_s);
    EXPECT_TRUE(pendingRows(search->albums()).isEmpty());
}

TEST_F(SearchViewModelTest, RowArtworkGoesThroughTheThumbnailCacheWithoutItsURL)
{
    // Both addresses carry credentials in their query, as real artwork addresses of these servers
    // do: a token in one, a salted hash in the other.
    const QUrl trackArt(u"https://plex.example:32400/library/metadata/7/thumb/1?X-Plex-Token=secret"_s);
    const QUrl albumArt(u"https://music.example/rest/getCoverArt?id=al-1&u=me&t=abc&s=salt"_s);
    service->answer = [&](const QString &) {
        MediaSearchResults results;
        MediaTrack withArt = track(u"t1"_s);
        withArt.artworkURL = trackArt;
        results.tracks = {withArt, track(u"t2"_s)};
        results.albums = {MediaAlbum{u"a1"_s, u"Album"_s, u"Artist"_s, albumArt}};
        return results;
    };
    QList<std::optional<QUrl>> asked;
    // The source is also asked for rows without artwork and answers those with an empty string.
    // For the others it returns a numbered address that says nothing about the real one.
    search->setArtworkSource([&](const std::optional<QUrl> &url) {
        asked.append(url);
        return url ? u"image://artwork/%1"_s.arg(asked.size()) : QString();
    });
    search->setQuery(u"ab"_s);
    clock.advance(400);
    ASSERT_EQ(search->tracks()->rows().size(), 2);

    const QVariantMap first = search->tracks()->rows()[0];
    EXPECT_TRUE(first[u"artworkSource"_s].toString().startsWith(u"image://artwork/"_s));
    EXPECT_TRUE(search->tracks()->rows()[1][u"artworkSource"_s].toString().isEmpty());
    EXPECT_TRUE(search->albums()->rows()[0][u"artworkSource"_s].toString().startsWith(u"image://artwork/"_s));
    // Looks for the addresses without fixing their order or how often they are asked for.
    EXPECT_TRUE(asked.contains(std::optional<QUrl>(trackArt)));
    EXPECT_TRUE(asked.contains(std::optional<QUrl>(albumArt)));
    // No row hands its artwork address, with the server's credentials in it, to the view.
    for (const QVariantMap &row : search->tracks()->rows() + search->albums()->rows()) {
        // Goes through every value of a row and not just the artwork, so a credential put under
        // another key is caught as well.
        for (const QVariant &value : row) {
            const QString text = value.typeId() == QMetaType::QUrl ? value.toUrl().toString() : value.toString();
            EXPECT_FALSE(text.contains(u"secret"_s) || text.contains(u"salt"_s)) << text.toStdString();
        }
    }
}

// A missing artist and a blank one differ: only a missing track artist gives way to the album
// artist. A blank one is left out of the subtitle together with its " / ", so "  " with the album
// artist "Band" gives just "Album". An artist that isn't blank keeps its own spaces.
TEST(SearchTrackSubtitle, ArtistFallsBackOnlyWhenAbsent)
{
    const struct {
        const char *name;
        MediaTrack track;
        QString subtitle;
    } cases[] = {
        {"track artist", track(u"1"_s, u"Solo"_s, u"Band"_s), u"Solo / Album"_s},
        {"album artist when the track has none", track(u"1"_s, std::nullopt, u"Band"_s), u"Band / Album"_s},
        {"blank track artist does not fall back", track(u"1"_s, u"  "_s, u"Band"_s), u"Album"_s},
        {"no artist at all", track(u"1"_s, std::nullopt, std::nullopt), u"Album"_s},
        {"artist kept as stored", track(u"1"_s, u" Solo"_s), u" Solo / Album"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SearchViewModel::trackSubtitle(c.track), c.subtitle) << c.name;
}

} // namespace
