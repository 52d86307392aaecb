// Orvane Forms: the program's entry.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kVersion = ORVANE_VERSION;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version" || arg == "-version") {
      std::printf("%.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
      return 0;
    }
  }
  std::printf("Orvane Forms %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
  return 0;
}
