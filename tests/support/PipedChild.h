#pragma once
// A program started with one argument and its standard output read through a pipe, for tests
// that kill a writer at a random moment and read what it said it had done.

#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace testsupport {

struct PipedChild {
  pid_t pid = 0;
  FILE* output = nullptr;  // the child's standard output; the caller closes it
};

// Ensures: the started child, or pid 0 and no output when it could not be started.
inline PipedChild startWithPipedOutput(std::string program, std::string argument) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  char* argv[] = {program.data(), argument.data(), nullptr};
  PipedChild child;
  const bool started =
      posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (!started) {
    ::close(pipeFds[0]);
    return {};
  }
  child.output = ::fdopen(pipeFds[0], "r");
  return child;
}

}  // namespace testsupport
