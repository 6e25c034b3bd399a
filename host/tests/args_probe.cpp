// Prints what CollectCommandLineArgs gives for this process's command line: the count,
// then each argument's UTF-8 bytes in hex on a line of its own.
#include <cstdio>

#include "command_line.h"

int main() {
  auto args = quorvi::CollectCommandLineArgs();
  std::printf("count %zu\n", args.size());
  for (const std::string& arg : args) {
    for (unsigned char c : arg) std::printf("%02x", c);
    std::printf("\n");
  }
  return 0;
}
