// Children started on one processor: a process sizes its thread pools by the processors it may
// use, and a child takes the affinity of the thread that starts it.
#pragma once

#include <sched.h>

namespace lumora::testing {

// Calls `start` with the calling thread pinned to the first processor it may use, then restores
// the thread's affinity; returns what `start` returns.
template <class Start>
auto on_one_processor(Start&& start) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  sched_getaffinity(0, sizeof mine, &mine);
  int first = 0;
  while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &mine)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  sched_setaffinity(0, sizeof one, &one);
  auto result = start();
  sched_setaffinity(0, sizeof mine, &mine);
  return result;
}

}  // namespace lumora::testing
