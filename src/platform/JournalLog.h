#pragma once

namespace lunavo {

// Sends every PlexLog message to the systemd journal as well (identifier "com.Lunavo",
// the category as a field). Call once at start-up.
void installJournalLog();

} // namespace lunavo
