#pragma once

#include "PendingPulse.h"
#include "RowListModel.h"
#include "core/CancelToken.h"
#include "core/Clock.h"
#include "core/Records.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

namespace lunavo {

class MediaService;
class SearchViewModel;

// One section of the results, "Tracks" or "Albums": a row per result ("itemId", "title",
// "subtitle", "artworkSource", "isPending", "isShrunk") and the actions of a row, in the order
// of `actions`: play now, play next, add to queue.
class SearchResultSection : public lunavo::RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the search view's model")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QVariantList actions READ actions CONSTANT)
public:
    enum class Kind { tracks, albums };
    enum class Action { playNow, playNext, addToQueue };

    SearchResultSection(Kind kind, SearchViewModel &search, Clock &clock);

    Kind kind() const { return m_kind; }
    QString title() const;
    // Per action, its "symbol" and its "help" (the tooltip).
    static QVariantList actions();
    // The title area of a row plays it, like the first action.
    Q_INVOKABLE void playNow(int row) { act(row, int(Action::playNow)); }
    Q_INVOKABLE void act(int row, int action);

    // The rows of `results` with the pending id `pendingID`.
    void refresh(const MediaSearchResults &results, const std::optional<QString> &pendingID);

private:
    Kind m_kind;
    SearchViewModel &m_search;
    PendingPulse m_pulse;
};

// The search tab: the field's text, a search 300 ms after the last edit of a query of at least
// two user-perceived characters, the state line and the result rows. Every edit cancels the
// search under way; only the newest query's answer is ever shown. The media service is read
// when a search starts, so the next search after a source switch goes to the new source.
class SearchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the panel's views")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool showsClearButton READ showsClearButton NOTIFY stateChanged)
    Q_PROPERTY(bool showsResults READ showsResults NOTIFY stateChanged)
    Q_PROPERTY(bool showsError READ showsError NOTIFY stateChanged)
    Q_PROPERTY(QString stateMessage READ stateMessage NOTIFY stateChanged)
    Q_PROPERTY(QString stateSymbol READ stateSymbol NOTIFY stateChanged)
    Q_PROPERTY(lunavo::SearchResultSection *tracks READ tracks CONSTANT)
    Q_PROPERTY(lunavo::SearchResultSection *albums READ albums CONSTANT)
public:
    using ServiceProvider = std::function<std::shared_ptr<MediaService>()>;
    // How an artwork URL reaches an Image (the artwork cache's image source by default).
    using ArtworkSource = std::function<QString(const std::optional<QUrl> &)>;

    enum class Content { waitingForInput, tooShort, error, searching, noResults, results };

    static constexpr int minimumQueryLength = 2;
    static constexpr int resultLimit = 20;
    static constexpr qint64 debounceMs = 300;

    SearchViewModel(Clock &clock, ServiceProvider mediaService, QObject *parent = nullptr);
    ~SearchViewModel() override;

    const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    Q_INVOKABLE void clear() { setQuery(QString()); }
    // The search tab left the panel (another tab, another source, sign-out): the text and the
    // results live as long as the view, so the next one starts empty.
    Q_INVOKABLE void disappear() { clear(); }
    // A new opening of the panel starts from an empty field, as a new view would.
    void panelReopened() { clear(); }
    // Return in the field: a query still in its typing pause is searched at once.
    Q_INVOKABLE void submit();

    bool isLoading() const { return m_isLoading; }
    bool showsClearButton() const { return !m_isLoading && !m_query.isEmpty(); }
    const QString &searchedQuery() const { return m_searchedQuery; }
    const MediaSearchResults &results() const { return m_results; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    Content content() const;
    bool showsResults() const { return content() == Content::results; }
    bool showsError() const { return content() == Content::error; }
    QString stateMessage() const;
    QString stateSymbol() const;
    SearchResultSection *tracks() { return &m_tracks; }
    SearchResultSection *albums() { return &m_albums; }

    const std::optional<QString> &pendingPlaybackID() const { return m_pendingPlaybackID; }
    void setPendingPlaybackID(std::optional<QString> id);
    void setArtworkSource(ArtworkSource source) { m_artworkSource = std::move(source); }

    // Fewest user-perceived characters: "é" typed as e and a combining accent counts once.
    static int userPerceivedLength(const QString &text);
    static QString trackSubtitle(const MediaTrack &track);

    // Row actions.
    Q_INVOKABLE void playTrack(int index);
    Q_INVOKABLE void enqueueTrack(int index, bool playNext);
    Q_INVOKABLE void playAlbum(int index);
    Q_INVOKABLE void enqueueAlbum(int index, bool playNext);

Q_SIGNALS:
    void queryChanged();
    void stateChanged();
    void playTracksRequested(const QList<lunavo::MediaTrack> &tracks, const QString &startingAt);
    void enqueueTracksRequested(const QList<lunavo::MediaTrack> &tracks, bool playNext);
    void playAlbumRequested(const lunavo::MediaAlbum &album);
    void enqueueAlbumRequested(const lunavo::MediaAlbum &album, bool playNext);

private:
    friend class SearchResultSection;
    void startRun(qint64 pauseMs = debounceMs);
    void refreshRows();
    QString artworkSource(const std::optional<QUrl> &url) const;
    void finishRun(quint64 generation, std::optional<MediaSearchResults> results, std::optional<QString> error);
    friend struct SearchRun;

    Clock &m_clock;
    ServiceProvider m_mediaService;
    ArtworkSource m_artworkSource;
    QString m_query;
    QString m_searchedQuery;
    MediaSearchResults m_results;
    std::optional<QString> m_errorMessage;
    bool m_isLoading = false;
    std::optional<QString> m_pendingPlaybackID;
    quint64 m_generation = 0;
    // The latest run whose request has gone out.
    quint64 m_requestedGeneration = 0;
    CancelToken m_token;
    SearchResultSection m_tracks;
    SearchResultSection m_albums;
};

} // namespace lunavo
