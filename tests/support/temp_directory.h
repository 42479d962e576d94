// A fresh temporary directory that becomes the working directory for a test (the manager keeps
// its database in the working directory), removed again at the end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class WorkingDirectory {
 public:
  WorkingDirectory() {
    char pattern[] = "/tmp/phd-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
    if (!path_.empty() && ::chdir(path_.c_str()) != 0) path_.clear();
  }
  ~WorkingDirectory() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
