// A child for the time-limit tests: `sleeper SECONDS [spawn [GRANDCHILD_SECONDS]]` prints
// "pid N"; with "spawn" it first starts a copy of itself that inherits the output (a
// grandchild holding the pipe) and sleeps GRANDCHILD_SECONDS (default SECONDS); then sleeps.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::printf("pid %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  if (argc > 2 && std::string(argv[2]) == "spawn") {
    if (::fork() == 0) {
      ::execl(argv[0], argv[0], argc > 3 ? argv[3] : argv[1], static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ::sleep(static_cast<unsigned>(std::atoi(argv[1])));
  return 0;
}
