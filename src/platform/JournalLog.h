#pragma once

namespace lunavo {

// Installs the program's message handler (core/Log.h) with the systemd journal as its system
// log: every line of the program's categories is sent there (identifier "com.Lunavo", the
// priority of its level, the area as the field LUNAVO_CATEGORY). Call once at start-up.
void installJournalLog();

} // namespace lunavo
