// A child for the quoting tests: prints each argument it received on a line of its own,
// framed by brackets so blanks at the ends stay visible.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return argc > 1 ? 0 : 3;
}
