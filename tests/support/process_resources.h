// What this process holds right now: its open file descriptors and its threads, counted from
// /proc, so a test can tell that connections, timers and command threads all ended.
#pragma once

#include <dirent.h>

#include <cstddef>

inline size_t countDirectoryEntries(const char* path) {
  DIR* directory = ::opendir(path);
  if (directory == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count;
}

// Not counting the descriptor the count itself opens.
inline size_t openDescriptorCount() { return countDirectoryEntries("/proc/self/fd") - 1; }

inline size_t threadCount() { return countDirectoryEntries("/proc/self/task"); }
