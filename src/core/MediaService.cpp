#include "MediaService.h"

#include "Errors.h"

namespace lunavo {

ServerPlayQueue &serverPlayQueueOf(MediaService &service)
{
    if (ServerPlayQueue *queue = service.serverPlayQueue())
        return *queue;
    throw LunavoError(QStringLiteral("Server-managed queue not supported"));
}

StationPlayback &stationsOf(MediaService &service)
{
    if (StationPlayback *stations = service.stations())
        return *stations;
    throw LunavoError(QStringLiteral("Stations not supported"));
}

} // namespace lunavo
