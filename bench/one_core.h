#pragma once
// Every thread of the benchmark on one core. On a busy machine, where the system places the
// threads at either end of a hand-over (and how soon an idle core wakes) moves a round trip of a
// few tens of µs more than anything either end does, and no two runs place them alike; on one
// core figure and limit pay the same for every switch, and the ratio is the work each does.
#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <string>

namespace bench {

// The cores this process may use, as it started.
inline cpu_set_t AllowedCores() {
  static const cpu_set_t allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) CPU_SET(0, &set);
    return set;
  }();
  return allowed;
}

// Puts every thread of the process, those running and those started later, on `cores`.
inline void RunOn(const cpu_set_t& cores) {
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* task = readdir(tasks))
      if (task->d_name[0] != '.')
        sched_setaffinity(static_cast<pid_t>(std::atoi(task->d_name)), sizeof cores, &cores);
    closedir(tasks);
  }
  sched_setaffinity(0, sizeof cores, &cores);
}

// The last core the process may use (the first ones take most of the system's interrupts).
inline void RunOnOneCore() {
  cpu_set_t allowed = AllowedCores(), one;
  CPU_ZERO(&one);
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  RunOn(one);
}

}  // namespace bench
