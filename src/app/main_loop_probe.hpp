#pragma once
// Test builds only: measures how long the GTK main loop stops answering (the
// window then neither paints nor takes input), for the window benchmark.

namespace orvik::app {

// From now on a thread hands the main loop a tiny task about every
// millisecond and appends "<sent, monotonic µs> <waited, µs>" to the file for
// each task that waited 2 ms or more, and at least every 100 ms for one that
// did not, so a reader knows how far the record reaches.
void start_main_loop_probe(const char* path);

}  // namespace orvik::app
