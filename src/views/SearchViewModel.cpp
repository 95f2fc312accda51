/*
 * Runs the search behind the search tab and feeds its two result sections. An edit goes through
 * setQuery() to startRun(), which cancels the previous run and spawns a SearchRun; that run
 * sleeps, asks the media service and reports to finishRun(). A generation number, raised at each
 * start, ties an answer to the query it belongs to. stateChanged rebuilds the rows of both
 * sections, and content() derives what the tab shows from the query, the results, the error and
 * the loading flag. Row actions travel back from a section to the view model, which emits the
 * request signals.
 */
#include "SearchViewModel.h"

#include "ArtworkThumbnailCache.h"
#include "PendingPlayback.h"

#include "core/Errors.h"
#include "core/MediaService.h"
#include "core/Task.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <QVariantMap>

namespace lunavo {

// One debounced search. It holds its owner weakly and stops after every suspension when the
// owner is gone or a newer query has cancelled it.
struct SearchRun {
    // Arguments are taken by value because the coroutine outlives the call that started it. The
    // clock is a plain pointer and has to outlive the run. submit() passes a pause of 0, which
    // skips the sleep.
    static QCoro::Task<> run(QPointer<SearchViewModel> owner, Clock *clock, CancelToken token, quint64 generation,
                             QString trimmed, qint64 pauseMs)
    {
        if (pauseMs > 0) {
            const bool elapsed = co_await sleepFor(*clock, pauseMs, token);
            if (!elapsed)
                co_return;
        }
        if (!owner || token.isCancelled())
            co_return;
        // Set before the request goes out, so that submit() sees this query as already asked and
        // does not send it twice.
        owner->m_requestedGeneration = generation;
        owner->m_isLoading = true;
        Q_EMIT owner->stateChanged();
        // The local shared_ptr keeps this service alive through the wait below, even if the
        // provider starts returning another one meanwhile.
        std::shared_ptr<MediaService> service = owner->m_mediaService ? owner->m_mediaService() : nullptr;
        std::optional<MediaSearchResults> results;
        std::optional<QString> error;
        if (!service) {
            // Not an early return: a missing service travels through finishRun() like any failure,
            // which also turns the loading flag off.
            error = QStringLiteral("No music source is configured.");
        } else {
            try {
                QCoro::Task<MediaSearchResults> request
                    = service->searchLibrary(trimmed, SearchViewModel::resultLimit, token);
                MediaSearchResults found = co_await std::move(request);
                results = std::move(found);
            } catch (const LunavoError &failure) {
                error = failure.localizedDescription();
            } catch (const std::exception &failure) {
                error = describeError(failure);
            }
        }
        // Also drops errors: a request that throws because it was cancelled ends here and never
        // reaches the state line.
        if (!owner || token.isCancelled())
            co_return;
        owner->finishRun(generation, std::move(results), std::move(error));
    }
};

// The sections receive *this while it is still being built, so their constructors may only store
// the reference, not call into it. They are the last members, hence built after the state they
// read and destroyed before it.
SearchViewModel::SearchViewModel(Clock &clock, ServiceProvider mediaService, QObject *parent)
    : QObject(parent), m_clock(clock), m_mediaService(std::move(mediaService)),
      m_tracks(SearchResultSection::Kind::tracks, *this, clock),
      m_albums(SearchResultSection::Kind::albums, *this, clock)
{
    // Connected first, so C++ slots attached to stateChanged later run when the rows are already
    // rebuilt.
    connect(this, &SearchViewModel::stateChanged, this, &SearchViewModel::refreshRows);
}

SearchViewModel::~SearchViewModel()
{
    // Wakes a run asleep in its debounce; it finds its owner gone and ends.
    m_token.cancel();
}

// toNextBoundary() returns -1 past the end. For "ab" it gives 1, 2, -1, so the count is 2; for
// empty text it gives -1 at once and the count is 0.
int SearchViewModel::userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// The raw text is compared, so adding a trailing space starts a new run. startRun() emits
// stateChanged on both of its paths, which showsClearButton needs because it depends on m_query.
void SearchViewModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    startRun();
}

// With generation 5 asleep and 4 the last one requested, this starts generation 6 without a pause,
// and startRun() cancels 5. Once 6 is requested, another Return does nothing.
void SearchViewModel::submit()
{
    // The query of the moment asked for already (or answered): nothing to hurry.
    if (m_requestedGeneration == m_generation || userPerceivedLength(m_query.trimmed()) < minimumQueryLength)
        return;
    startRun(0);
}

void SearchViewModel::startRun(qint64 pauseMs)
{
    // The old token is cancelled before it is replaced; the new run needs a fresh one, as a
    // cancelled token would stop it at its first check.
    m_token.cancel();
    m_token = CancelToken();
    // Raised even when the query turns out too short, so no earlier run can still pass the check
    // in finishRun().
    const quint64 generation = ++m_generation;
    const QString trimmed = m_query.trimmed();
    m_errorMessage.reset();
    if (userPerceivedLength(trimmed) < minimumQueryLength) {
        // The cancelled run returns without calling finishRun(), so the flag has to be lowered
        // here.
        m_isLoading = false;
        // Without this, an empty answer for "ab", then "a", then "ab" again would show "No
        // results" before the new search had run.
        m_searchedQuery.clear();
        m_results = MediaSearchResults();
        Q_EMIT stateChanged();
        return;
    }
    Q_EMIT stateChanged();
    // The lambda is not a coroutine itself; it only calls run(), which copies its arguments, so
    // nothing in the coroutine refers to the captures after the lambda is gone.
    spawn(lcLibrary(), QStringLiteral("search"),
          [owner = QPointer<SearchViewModel>(this), clock = &m_clock, token = m_token, generation, trimmed, pauseMs]() {
              return SearchRun::run(owner, clock, token, generation, trimmed, pauseMs);
          });
}

void SearchViewModel::finishRun(quint64 generation, std::optional<MediaSearchResults> results,
                                std::optional<QString> error)
{
    if (generation != m_generation)
        return;
    // An equal generation means no new run has started since, so the current text is the text that
    // was searched.
    m_searchedQuery = m_query.trimmed();
    if (results) {
        m_results = std::move(*results);
    } else {
        // A failure discards the previous results, so old rows do not stay under the error
        // message.
        m_results = MediaSearchResults();
        m_errorMessage = std::move(error);
    }
    m_isLoading = false;
    Q_EMIT stateChanged();
}

// The order of the checks decides. Query length comes first, so leftovers from a longer query
// cannot show through, and an error outranks results.
SearchViewModel::Content SearchViewModel::content() const
{
    const QString trimmed = m_query.trimmed();
    if (trimmed.isEmpty())
        return Content::waitingForInput;
    if (userPerceivedLength(trimmed) < minimumQueryLength)
        return Content::tooShort;
    if (m_errorMessage)
        return Content::error;
    // If "ab" was answered and the text becomes "ab ", the trimmed query is the same, so the
    // existing results stay up during the repeat search.
    if (m_isLoading && m_searchedQuery != trimmed)
        return Content::searching;
    // An empty list counts as "no results" only once this very query has been answered; before
    // that it may just be the initial state.
    if (m_results.tracks.isEmpty() && m_results.albums.isEmpty() && m_searchedQuery == trimmed)
        return Content::noResults;
    return Content::results;
}

QString SearchViewModel::stateMessage() const
{
    switch (content()) {
    case Content::waitingForInput: return QStringLiteral("Waiting for input...");
    case Content::tooShort: return QStringLiteral("Enter at least 2 characters.");
    // Safe to dereference, since content() returns error only when m_errorMessage is set.
    case Content::error: return *m_errorMessage;
    case Content::searching: return QStringLiteral("Searching...");
    case Content::noResults: return QStringLiteral("No results for \"%1\".").arg(m_query.trimmed());
    case Content::results: break;
    }
    return QString();
}

QString SearchViewModel::stateSymbol() const
{
    switch (content()) {
    case Content::waitingForInput: return QStringLiteral("sleep");
    case Content::tooShort: return QStringLiteral("text.cursor");
    case Content::error: return QStringLiteral("exclamationmark.triangle.fill");
    case Content::searching: return QStringLiteral("magnifyingglass");
    case Content::noResults: return QStringLiteral("slash.circle");
    case Content::results: break;
    }
    return QString();
}

// The album artist steps in only when the track artist is missing, not when it is blank. Artist
// "X" on album "Y" gives "X / Y"; with no artist or a blank one, just "Y".
QString SearchViewModel::trackSubtitle(const MediaTrack &track)
{
    const std::optional<QString> artist = track.trackArtist ? track.trackArtist : track.albumArtist;
    if (!artist || artist->trimmed().isEmpty())
        return track.albumName;
    return *artist + QStringLiteral(" / ") + track.albumName;
}

QString SearchViewModel::artworkSource(const std::optional<QUrl> &url) const
{
    if (m_artworkSource)
        return m_artworkSource(url);
    return ArtworkThumbnailCache::shared().imageSource(url);
}

// Result sections

SearchResultSection::SearchResultSection(Kind kind, SearchViewModel &search, Clock &clock)
    : RowListModel({"itemId", "title", "subtitle", "artworkSource", "isPending", "isShrunk"}, Identity::itemId),
      m_kind(kind), m_search(search), m_pulse(clock)
{
    // Reads the view model's current results at each beat, so the section keeps no copy of them.
    connect(&m_pulse, &PendingPulse::shrunkChanged, this,
            [this] { refresh(m_search.results(), m_search.pendingPlaybackID()); });
}

QString SearchResultSection::title() const
{
    return m_kind == Kind::tracks ? QStringLiteral("Tracks") : QStringLiteral("Albums");
}

// The position in this list is the number passed to act(), so the order has to match enum Action.
QVariantList SearchResultSection::actions()
{
    const auto action = [](const char *symbol, const char *help) {
        return QVariantMap{{QStringLiteral("symbol"), QString::fromLatin1(symbol)},
                           {QStringLiteral("help"), QString::fromLatin1(help)}};
    };
    return {action("play.fill", "Play Now"), action("text.line.first.and.arrowtriangle.forward", "Play Next"),
            action("text.badge.plus", "Add to Queue")};
}

// The row number serves directly as the result index, because refresh() makes one row per result
// in the same order. The called methods check its range, and an unknown action is ignored.
void SearchResultSection::act(int row, int action)
{
    const bool playNext = action == int(Action::playNext);
    if (action == int(Action::playNow))
        m_kind == Kind::tracks ? m_search.playTrack(row) : m_search.playAlbum(row);
    else if (playNext || action == int(Action::addToQueue))
        m_kind == Kind::tracks ? m_search.enqueueTrack(row, playNext) : m_search.enqueueAlbum(row, playNext);
}

void SearchResultSection::refresh(const MediaSearchResults &results, const std::optional<QString> &pendingID)
{
    QList<QVariantMap> rows;
    // The pending id is compared with a key made by the pending helpers, not with the bare record
    // id. No pending id means no row is pending.
    const auto isPending = [&](const QString &key) { return pendingID && *pendingID == key; };
    if (m_kind == Kind::tracks) {
        for (const MediaTrack &track : results.tracks)
            rows.append({{QStringLiteral("itemId"), track.id},
                         {QStringLiteral("title"), track.title},
                         {QStringLiteral("subtitle"), SearchViewModel::trackSubtitle(track)},
                         {QStringLiteral("artworkSource"), m_search.artworkSource(track.artworkURL)},
                         {QStringLiteral("isPending"), isPending(pending::trackKey(track.id))}});
    } else {
        for (const MediaAlbum &album : results.albums)
            rows.append({{QStringLiteral("itemId"), album.id},
                         {QStringLiteral("title"), album.title},
                         {QStringLiteral("subtitle"), album.artist},
                         {QStringLiteral("artworkSource"), m_search.artworkSource(album.artworkURL)},
                         {QStringLiteral("isPending"), isPending(pending::albumKey(album.id))}});
    }
    markPendingRows(m_pulse, rows, false);
    setRows(std::move(rows));
}

void SearchViewModel::refreshRows()
{
    m_tracks.refresh(m_results, m_pendingPlaybackID);
    m_albums.refresh(m_results, m_pendingPlaybackID);
}

// Refreshes the rows directly and emits no stateChanged, since none of the properties notified by
// it depends on the pending id.
void SearchViewModel::setPendingPlaybackID(std::optional<QString> id)
{
    if (id == m_pendingPlaybackID)
        return;
    m_pendingPlaybackID = std::move(id);
    refreshRows();
}

// Sends the whole result list plus the starting id, whereas enqueueTrack() sends a list holding
// just the one track.
void SearchViewModel::playTrack(int index)
{
    if (index >= 0 && index < m_results.tracks.size())
        Q_EMIT playTracksRequested(m_results.tracks, m_results.tracks.at(index).id);
}

void SearchViewModel::enqueueTrack(int index, bool playNext)
{
    if (index >= 0 && index < m_results.tracks.size())
        Q_EMIT enqueueTracksRequested({m_results.tracks.at(index)}, playNext);
}

void SearchViewModel::playAlbum(int index)
{
    if (index >= 0 && index < m_results.albums.size())
        Q_EMIT playAlbumRequested(m_results.albums.at(index));
}

void SearchViewModel::enqueueAlbum(int index, bool playNext)
{
    if (index >= 0 && index < m_results.albums.size())
        Q_EMIT enqueueAlbumRequested(m_results.albums.at(index), playNext);
}

} // namespace lunavo
