#include "GstMediaPlatform.h"

#include "core/Worker.h"
#include "platform/GstItem.h"
#include "platform/GstMp3Padding.h"
#include "platform/GstPlayer.h"
#include "platform/GstStartup.h"
#include "platform/GstThreads.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <memory>

namespace lunavo {

using gst::GstItem;
using gst::GstPlayer;
using gst::kNaN;
using gst::later;

GstMediaPlatform::GstMediaPlatform(Clock &clock, std::optional<QString> audioSink)
    : m_clock(clock), m_audioSink(std::move(audioSink))
{
    startGstreamer();
}

GstMediaPlatform::~GstMediaPlatform() = default;

std::shared_ptr<PlayerItem> GstMediaPlatform::makeItem(const QUrl &url)
{
    return std::make_shared<GstItem>(url, m_audioSink);
}

std::unique_ptr<Player> GstMediaPlatform::makePlayer(std::shared_ptr<PlayerItem> item, float volume)
{
    auto player = std::make_unique<GstPlayer>(m_clock);
    player->setVolume(volume);
    player->replaceCurrentItem(std::move(item));
    return player;
}

void GstMediaPlatform::loadPlayability(std::shared_ptr<PlayerItem> item, float volume, CancelToken token,
                                       PlayabilityCallback done)
{
    auto *gstItem = static_cast<GstItem *>(item.get());
    struct Waiter {
        QMetaObject::Connection connection;
        bool finished = false;
    };
    auto waiter = std::make_shared<Waiter>();
    auto finish = [waiter, token, done, weak = std::weak_ptr<PlayerItem>(item)](PlayerItemStatus status) {
        if (waiter->finished || status == PlayerItemStatus::unknown)
            return;
        waiter->finished = true;
        QObject::disconnect(waiter->connection);
        auto strong = weak.lock();
        const std::optional<QString> error
            = status == PlayerItemStatus::failed && strong ? std::optional(strong->errorMessage()) : std::nullopt;
        later([token, done, error] {
            if (!token.isCancelled())
                done(error);
        });
    };
    token.onCancel([waiter] {
        waiter->finished = true;
        QObject::disconnect(waiter->connection);
    });
    if (token.isCancelled())
        return;
    waiter->connection = QObject::connect(gstItem, &PlayerItem::statusChanged, gstItem, finish);
    gstItem->setVolume(volume); // before the preroll, which already passes the volume stage
    gstItem->setTargetState(GST_STATE_PAUSED);
    finish(gstItem->status());
}

namespace {

// The discoverer builds its pipeline of its own; its source is the first element of it anyone
// sees. The parsers the bin holding the source makes for an MP3 are trimmed as those of an
// item are, so that the length read is the music's.
void onDiscovererSource(GstDiscoverer *, GstElement *source, gpointer)
{
    static const char kTrimmed[] = "lunavo-trims-mp3";
    GstObject *parent = gst_object_get_parent(GST_OBJECT(source));
    if (parent && GST_IS_BIN(parent) && !g_object_get_data(G_OBJECT(parent), kTrimmed)) {
        g_object_set_data(G_OBJECT(parent), kTrimmed, GINT_TO_POINTER(1));
        gst::trimForeignLameTagsIn(GST_BIN(parent));
    }
    if (parent)
        gst_object_unref(parent);
}

// Opens the asset a second time and reads its length, on a worker: the discoverer waits
// for its source, and that source may wait on a server that answers on the main thread.
// A cancelled lookup runs on to its own end there and its result is dropped.
void discoverDuration(const QUrl &url, CancelToken token, MediaPlatform::DurationCallback done)
{
    const QByteArray uri = url.toString(QUrl::FullyEncoded).toUtf8();
    startOnWorker(Pool::blocking, [uri, token = std::move(token), done = std::move(done)]() mutable {
        ensureGstreamer();
        MediaPlatform::DurationResult result{kNaN, std::nullopt};
        GError *error = nullptr;
        GstDiscoverer *discoverer
            = gst_discoverer_new(GstClockTime(GstMediaPlatform::discovererTimeoutSeconds) * GST_SECOND, &error);
        if (discoverer)
            g_signal_connect(discoverer, "source-setup", G_CALLBACK(&onDiscovererSource), nullptr);
        GstDiscovererInfo *info
            = discoverer ? gst_discoverer_discover_uri(discoverer, uri.constData(), &error) : nullptr;
        if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
            const GstClockTime duration = gst_discoverer_info_get_duration(info);
            if (GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
                result.seconds = double(duration) / GST_SECOND;
        } else {
            // The message of a discoverer error names no URL; its debug text is never read.
            result.error = error && error->message ? QString::fromUtf8(error->message)
                                                   : QStringLiteral("The media duration could not be read.");
        }
        if (error)
            g_error_free(error);
        if (info)
            g_object_unref(info);
        if (discoverer)
            g_object_unref(discoverer);
        // Everything the caller gave goes back to the main thread with the result.
        later([token = std::move(token), done = std::move(done), result] {
            if (!token.isCancelled())
                done(result);
        });
    });
}

} // namespace

void GstMediaPlatform::loadDuration(std::shared_ptr<PlayerItem> item, bool mayOpenStream, CancelToken token,
                                    DurationCallback done)
{
    auto deliver = [token, done](DurationResult result) {
        later([token, done, result] {
            if (!token.isCancelled())
                done(result);
        });
    };
    if (const double known = item->durationSeconds(); std::isfinite(known) && known > 0) {
        deliver({known, std::nullopt});
        return;
    }
    if (mayOpenStream) {
        discoverDuration(item->url(), token, done);
        return;
    }
    // The item's own pipeline tells: at preroll, or (MP3) once it has played a little.
    struct Wait {
        quint64 watcher = 0;
        bool finished = false;
    };
    auto wait = std::make_shared<Wait>();
    auto gstItem = std::static_pointer_cast<GstItem>(std::move(item));
    std::weak_ptr<GstItem> weak = gstItem;
    auto check = [wait, weak, deliver] {
        const auto strong = weak.lock();
        if (!strong || wait->finished)
            return;
        std::optional<DurationResult> result;
        if (const double seconds = strong->durationSeconds(); std::isfinite(seconds) && seconds > 0)
            result = DurationResult{seconds, std::nullopt};
        else if (strong->status() == PlayerItemStatus::failed)
            result = DurationResult{kNaN, QStringLiteral("The media duration could not be read.")};
        if (!result)
            return;
        wait->finished = true;
        strong->unwatch(wait->watcher);
        deliver(*result);
    };
    wait->watcher = gstItem->watch(check);
    token.onCancel([wait, weak] {
        wait->finished = true;
        if (const auto strong = weak.lock())
            strong->unwatch(wait->watcher);
    });
    check();
}

} // namespace lunavo
