#include "LibraryStore.h"

namespace lunavo {

void LibraryStore::refreshRelatedAlbums(const MediaTrack &) {}

} // namespace lunavo
