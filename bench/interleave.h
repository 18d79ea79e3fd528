#pragma once
// Figure and limit measured in alternation on the same work: round after round, each piece of
// work runs a batch in turn, timed in the thread's CPU time, so a busy moment of the machine
// falls on all of them alike (and time spent off the CPU counts for none). The result is the
// median time per call of each piece.
#include <time.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "report.h"

namespace bench {

inline double ThreadCpuNanos() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// Each piece runs `calls` calls itself (its loop inside, so that no call through this harness
// is counted); the median of `rounds` batches, in ns per call.
inline std::vector<double> Interleaved(const std::vector<std::function<void(int calls)>>& work,
                                       int rounds, int calls) {
  std::vector<std::vector<double>> samples(work.size());
  for (const auto& piece : work) piece(calls);  // warm caches and branch predictors
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < work.size(); ++i) {
      double start = ThreadCpuNanos();
      work[i](calls);
      samples[i].push_back((ThreadCpuNanos() - start) / calls);
    }
  }
  std::vector<double> medians;
  for (const auto& piece : samples) medians.push_back(Quantile(piece, 0.5));
  return medians;
}

// Keeps the compiler from dropping a result or a store.
template <typename T>
inline void Keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

}  // namespace bench
