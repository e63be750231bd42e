// Saves every state file over and over with rising numbered values until it is killed:
//   state_file_saver ROOT FIRST
// Prints "ready" once it is about to save FIRST; a failed save ends it with exit status 1.

#include <charconv>
#include <cstdio>
#include <cstring>

#include "state_file_values.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: state_file_saver ROOT FIRST\n");
    return 2;
  }
  std::uint64_t first = 0;
  if (std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), first).ec != std::errc()) return 2;
  const auto app = quon::testing_support::state_app(argv[1]);

  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (std::uint64_t generation = first;; ++generation) {
    for (const auto& file : quon::testing_support::state_files()) {
      if (auto saved = file.save(app, generation); !saved) {
        std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(file.name.size()), file.name.data(), saved.error().c_str());
        return 1;
      }
    }
  }
}
