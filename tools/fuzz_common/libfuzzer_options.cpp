// The shared command line for the coverage-guided engine: checked and given
// its defaults before the engine reads it.
#include <string>
#include <vector>

#include "fuzz_options.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const fuzz::Options options = fuzz::parse_or_exit(*argc, *argv);
  // The engine keeps pointers into the new command line for the whole run.
  static std::vector<std::string> arguments;
  static std::vector<char*> pointers;
  arguments = fuzz::engine_arguments((*argv)[0], options);
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(arguments.size());
  *argv = pointers.data();
  return 0;
}
