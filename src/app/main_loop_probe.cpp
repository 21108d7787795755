/*
 * Measures how long the GLib main loop stalls. A detached thread repeatedly queues a high-priority
 * idle callback on the default context, then waits on a condition variable until the callback
 * stamps the time it ran. The thread writes the send time and the delay for late pings, plus a
 * periodic line. Ping is shared by the thread and the callback, and ran_at 0 means the callback
 * has not run yet.
 */
#include "app/main_loop_probe.hpp"

#include <glib.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace orvik::app {

namespace {

// Pings that wait 2 ms or more are always written.
constexpr gint64 kLateUs = 2000;
// Otherwise a line is written at least every 100 ms.
constexpr gint64 kLineEveryUs = 100000;

struct Ping {
  std::mutex mutex;
  std::condition_variable answered;
  gint64 ran_at = 0;
};

void probe(std::FILE* out) {
  Ping ping;
  gint64 last_line = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(ping.mutex);
      // Reset before queuing, so the wait below cannot see the previous round's stamp.
      ping.ran_at = 0;
    }
    const gint64 sent = g_get_monotonic_time();
    // Always queued on the main loop, never run here (g_main_context_invoke
    // would run it on this thread while the loop is not running).
    GSource* source = g_idle_source_new();
    // High priority puts the ping ahead of ordinary idle work, so it measures the loop being busy
    // rather than other idle work waiting.
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* p = static_cast<Ping*>(data);
          std::lock_guard<std::mutex> lock(p->mutex);
          p->ran_at = g_get_monotonic_time();
          p->answered.notify_one();
          return G_SOURCE_REMOVE;
        },
        &ping, nullptr);
    g_source_attach(source, nullptr);
    // Drops this thread's reference; the context keeps the source until the callback returns
    // G_SOURCE_REMOVE.
    g_source_unref(source);
    gint64 ran_at = 0;
    {
      std::unique_lock<std::mutex> lock(ping.mutex);
      // The predicate covers spurious wakeups. Ping can live on this stack because the loop does
      // not continue until the callback has run.
      ping.answered.wait(lock, [&] { return ping.ran_at != 0; });
      ran_at = ping.ran_at;
    }
    const gint64 waited = ran_at - sent;
    // Example: waiting 5000 µs writes a line; waiting 300 µs writes one only if 100 ms have passed
    // since the last line.
    if (waited >= kLateUs || sent - last_line >= kLineEveryUs) {
      std::fprintf(out, "%lld %lld\n", static_cast<long long>(sent), static_cast<long long>(waited));
      std::fflush(out);
      last_line = sent;
    }
    g_usleep(1000);
  }
}

}  // namespace

void start_main_loop_probe(const char* path) {
  std::FILE* out = std::fopen(path, "w");
  if (!out) {
    std::fprintf(stderr, "the main loop probe cannot write %s\n", path);
    return;
  }
  // Detached and never stopped; the file stays open until the process ends.
  std::thread(probe, out).detach();
}

}  // namespace orvik::app
