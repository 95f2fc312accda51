#pragma once

#include "platform/NowPlayingCenter.h"

#include <vector>

// Keeps what the engine last published; sends remote commands on the test's word.
namespace lunavo::testing {

class FakeNowPlayingCenter final : public NowPlayingCenter {
public:
    void setNowPlayingInfo(std::optional<NowPlayingInfo> value) override
    {
        info = std::move(value);
        ++infoUpdates;
    }
    void setPlaybackState(NowPlayingPlaybackState value) override { state = value; }
    void setVolume(double value) override { volume = value; }
    void notifySeeked(double positionSeconds) override { seeked.push_back(positionSeconds); }
    void send(RemoteCommand command, double positionSeconds = 0) { Q_EMIT commandReceived(command, positionSeconds); }

    std::optional<NowPlayingInfo> info;
    NowPlayingPlaybackState state = NowPlayingPlaybackState::stopped;
    std::optional<double> volume; // none until the engine tells
    int infoUpdates = 0;
    std::vector<double> seeked;
};

} // namespace lunavo::testing
