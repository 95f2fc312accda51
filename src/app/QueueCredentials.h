#pragma once

#include "core/PlexRecords.h"
#include "core/Records.h"

#include <optional>

namespace lunavo {

class MediaService;

// The saved play queue carries no credentials (the saved form leaves them out); on restore the
// active backend's current ones are put back on the addresses of its own server.
class QueueCredentials {
public:
    // `plexServer`: the selected server when the backend has a server-library home; addresses
    // of that server get its token, any other address is left to the backend.
    QueueCredentials(MediaService *service, std::optional<PlexServer> plexServer);

    // The track with the stream and artwork addresses signed for the active backend; an
    // address on any other host is left as it is.
    MediaTrack applied(MediaTrack track) const;

private:
    QUrl appliedTo(const QUrl &url) const;

    const MediaService *m_service;
    std::optional<PlexServer> m_plexServer;
    std::optional<QString> m_plexToken;
};

} // namespace lunavo
