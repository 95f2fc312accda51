#pragma once

namespace lunavo::testing {

// Lets everything a test set going run to where it waits on something from outside (a clock, a socket, a fake's
// answer): sends the events posted to the main thread and waits for the work handed to every pool (`Pool` in
// core/Worker.h), round after round, until a round finds every pool idle and delivers no event. Timers and sockets
// are not served. Gives up after `limitMs`, failing the test with what was still busy, and then answers false.
bool waitUntilIdle(int limitMs = 30000);

} // namespace lunavo::testing
