/*
 * In debug builds, each thread keeps a stack of the ranks and names of the locks it holds; acquire
 * aborts on an out-of-order take, and release drops the newest entry of a rank. Other builds make
 * both calls do nothing.
 */
#include "store/locks.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvik::lock_order {

#if defined(ORVIK_DEBUG_CHECKS)
namespace {
struct Held {
  LockRank rank;
  const char* name;
};
thread_local std::vector<Held> held;
}  // namespace

void acquire(LockRank rank, const char* name) {
  int r = static_cast<int>(rank);
  for (const auto& h : held) {
    int hr = static_cast<int>(h.rank);
    // Rank 100 aborts when held alongside anything, and equal ranks abort too. For example,
    // holding Data (4) and taking App (3) aborts because 4 >= 3.
    if (r == 100 || hr == 100 || hr >= r) {
      std::fprintf(stderr, "lock order violated: taking the %s lock while holding the %s lock\n", name, h.name);
      std::abort();
    }
  }
  held.push_back({rank, name});
}

void release(LockRank rank) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->rank == rank) {
      // Converts the reverse iterator to the forward iterator that points at the same element.
      held.erase(std::next(it).base());
      return;
    }
  }
}
#else
void acquire(LockRank, const char*) {}
void release(LockRank) {}
#endif

}  // namespace orvik::lock_order
