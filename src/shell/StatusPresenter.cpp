#include "StatusPresenter.h"

#include "views/ShellStores.h"

namespace lunavo {

StatusPresenter::StatusPresenter(QObject *parent) : QObject(parent) {}

QString StatusPresenter::resolvedStatusText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == TrackMetadata::placeholder().trackName)
        return kInitializingText;
    return trimmed;
}

void StatusPresenter::updateStatus(const QString &iconName, const QString &text)
{
    const QString resolvedText = resolvedStatusText(text);
    const QString resolvedIcon = resolvedText == kInitializingText ? kInitializingIcon : iconName;
    if (!m_hasRenderedResolvedStatus && resolvedText == kInitializingText) {
        apply(resolvedIcon, resolvedText);
        return;
    }
    if (resolvedIcon == m_iconName && resolvedText == m_text)
        return;
    apply(resolvedIcon, resolvedText);
    m_hasRenderedResolvedStatus = true;
}

void StatusPresenter::apply(const QString &iconName, const QString &text)
{
    m_iconName = iconName;
    m_text = text;
    Q_EMIT applied(iconName, text);
}

QList<StatusMenuEntry> StatusMenuEntry::build(const ShellStores &stores)
{
    auto entry = [](Action action, QString title, QString symbol, bool enabled = true) {
        StatusMenuEntry e;
        e.action = action;
        e.title = std::move(title);
        e.symbol = std::move(symbol);
        e.enabled = enabled;
        return e;
    };
    const bool playing = stores.playbackState() == PlaybackState::playing;
    QList<StatusMenuEntry> entries{
        playing ? entry(Action::playPause, QStringLiteral("Pause"), QStringLiteral("pause.fill"))
                : entry(Action::playPause, QStringLiteral("Play"), QStringLiteral("play.fill")),
        entry(Action::previous, QStringLiteral("Previous"), QStringLiteral("backward.fill"),
              stores.canGoToPreviousTrack()),
        entry(Action::next, QStringLiteral("Next"), QStringLiteral("forward.fill"), stores.canGoToNextTrack()),
        entry(Action::toggleShuffle,
              stores.isShuffleEnabled() ? QStringLiteral("Disable Shuffle") : QStringLiteral("Enable Shuffle"),
              QStringLiteral("shuffle"), stores.canShuffle()),
    };
    const QList<MediaStation> stations = stores.stations();
    if (!stations.isEmpty()) {
        entries.append(entry(Action::separator, {}, {}));
        for (const MediaStation &station : stations.mid(0, 2)) {
            StatusMenuEntry e
                = entry(Action::playStation, QString(station.title).replace(QLatin1Char('&'), QStringLiteral("&&")),
                        QStringLiteral("radio.fill"));
            e.station = station;
            entries.append(e);
        }
    }
    entries.append(entry(Action::separator, {}, {}));
    entries.append(entry(Action::quit, QStringLiteral("Quit"), {}));
    return entries;
}

} // namespace lunavo
