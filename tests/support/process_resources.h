// What this process holds right now: its open file descriptors and its threads, counted from
// /proc, so a test can tell that connections, timers and command threads all ended.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <cstdio>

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

// The resident memory of the process in KiB, from /proc/self/status; 0 when unreadable.
inline size_t residentKilobytes() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %zu kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return kilobytes;
}

// Sanitizer builds hold freed memory back (quarantine, shadow), so memory bounds differ there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif
