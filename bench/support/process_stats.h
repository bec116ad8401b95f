#pragma once
// What the benches read about processes from /proc: the web process of this host, the CPU time
// a process has used, and its peak resident memory (VmHWM, resettable through clear_refs).

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace pelmora::bench {

// The fields of /proc/PID/stat after the command name (which may hold spaces and parentheses),
// or "" when the process is gone.
inline std::string statFieldsAfterName(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return {};
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return close ? std::string(close + 1) : std::string();
}

// The name of a process as /proc/PID/stat gives it (cut to 15 characters), or "".
inline std::string processName(pid_t pid) {
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return {};
  char line[1024] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* open = read ? std::strchr(line, '(') : nullptr;
  const char* close = read ? std::strrchr(line, ')') : nullptr;
  return open && close && close > open ? std::string(open + 1, close) : std::string();
}

// The web process of this host: a child process named WebKitWebProcess, or 0.
inline pid_t webProcessOfThisHost() {
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    char state = 0;
    long parent = 0;
    if (std::sscanf(statFieldsAfterName(pid).c_str(), " %c %ld", &state, &parent) != 2) continue;
    if (parent == self && processName(pid).starts_with("WebKitWebProces")) return pid;
  }
  return 0;
}

// The CPU time (user and system, all threads) a process has used so far, in seconds.
inline double cpuSecondsOf(pid_t pid) {
  const std::string fields = statFieldsAfterName(pid);
  // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime.
  char state = 0;
  unsigned long skipped[10] = {};
  unsigned long user = 0, system = 0;
  if (std::sscanf(fields.c_str(), " %c %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu %lu", &state, &skipped[0],
                  &skipped[1], &skipped[2], &skipped[3], &skipped[4], &skipped[5], &skipped[6], &skipped[7],
                  &skipped[8], &skipped[9], &user, &system) != 13) {
    return 0;
  }
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A line "NAME:   VALUE kB" of /proc/PID/status, in KiB; -1 when missing.
inline long statusKiB(pid_t pid, const char* name) {
  FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!status) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') value = std::strtol(line + length + 1, nullptr, 10);
  }
  std::fclose(status);
  return value;
}

// Resets a process's VmHWM to its resident size; false where the kernel does not allow it.
inline bool resetPeakMemoryOf(pid_t pid) {
  FILE* refs = std::fopen(("/proc/" + std::to_string(pid) + "/clear_refs").c_str(), "w");
  if (!refs) return false;
  const bool written = std::fputs("5", refs) >= 0;
  return std::fclose(refs) == 0 && written;
}

}  // namespace pelmora::bench
