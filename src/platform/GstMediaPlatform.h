#pragma once

#include "core/Clock.h"
#include "platform/MediaPlayer.h"

#include <optional>

namespace lunavo {

// The player layer on GStreamer: every item is its own playbin, so an item loaded ahead
// is a pipeline prerolled in PAUSED that starts without a second connection. Durations
// come from the item's own pipeline, and from GstDiscoverer (on a worker) only where a
// second connection is allowed. Nothing here waits on the main thread: pipelines go to
// NULL on a worker. Bus messages arrive on the GLib main context that Qt's loop runs.
// GStreamer itself starts on a thread of its own (see GstStartup.h); items asked to play
// before it is up build their pipelines once it is.
class GstMediaPlatform final : public MediaPlatform {
public:
    // `audioSink` is a GStreamer element description for the output (tests pass
    // "fakesink sync=true"); none plays through the desktop's sound server (pulsesink,
    // or autoaudiosink when no server answers), chosen again for every item. An item
    // for which no output opens fails with "No sound output is available.".
    explicit GstMediaPlatform(Clock &clock, std::optional<QString> audioSink = std::nullopt);
    ~GstMediaPlatform() override;

    std::shared_ptr<PlayerItem> makeItem(const QUrl &url) override;
    std::unique_ptr<Player> makePlayer(std::shared_ptr<PlayerItem> item, float volume) override;
    void loadPlayability(std::shared_ptr<PlayerItem> item, float volume, CancelToken token,
                         PlayabilityCallback done) override;
    void loadDuration(std::shared_ptr<PlayerItem> item, bool mayOpenStream, CancelToken token,
                      DurationCallback done) override;

    // Seconds a duration lookup may take before the discoverer gives up on its own.
    static constexpr int discovererTimeoutSeconds = 10;

private:
    Clock &m_clock;
    std::optional<QString> m_audioSink;
};

} // namespace lunavo
