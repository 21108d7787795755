#pragma once
// Runs a piece of a test in a child process of its own: a start that is killed
// midway, a second process on one library, a call that may never return.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace orvik::testing {

struct ChildOutcome {
  bool timed_out = false;
  bool exited = false;
  int exit_status = -1;  // when exited
  int signal = 0;        // when killed by a signal
};

// Runs `body` in a forked child, which ends with the status `body` answers.
// A child still running after `limit` is killed and counts as timed out.
inline ChildOutcome run_in_child(const std::function<int()>& body,
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  ChildOutcome outcome;
  pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) ::_exit(body());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      outcome.timed_out = true;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace orvik::testing
