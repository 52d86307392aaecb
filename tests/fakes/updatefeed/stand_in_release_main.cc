// A release the browser tests publish and install: it says which it is when
// asked for its version and otherwise ends at once.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("9.9.9");
      return 0;
    }
  }
  return 0;
}
