// drovik-sim: acts as the user of a simulated desktop that a daemon serves a control socket for.
//   drovik-sim [--socket PATH] OP key=value...
// Each value is taken as JSON when it parses as JSON, else as text. The answer line is printed;
// the status is 1 when the answer is an error or the socket cannot be reached, 2 on a usage error.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "macos/sim/control/tool/request.h"

namespace {

constexpr const char* usage = "usage: drovik-sim [--socket PATH] OP [key=value]...\n";

int fail(const std::string& text, int status = 1) {
  std::cerr << "drovik-sim: " << text << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  namespace control = drovik::macos::sim::control;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string socket_path;
  if (const char* env = std::getenv("DROVIK_SIM_CONTROL")) socket_path = env;
  std::size_t i = 0;
  if (i < args.size() && (args[i] == "-h" || args[i] == "--help")) {
    std::cout << usage;
    return 0;
  }
  if (i < args.size() && args[i] == "--socket") {
    if (i + 1 >= args.size()) return fail(std::string("--socket needs a path\n") + usage, 2);
    socket_path = args[i + 1];
    i += 2;
  }
  const auto request = control::request_from_words(std::span(args).subspan(i));
  if (!request) return fail(request.error().text() + "\n" + usage, 2);
  if (socket_path.empty()) return fail("no socket: give --socket PATH or set DROVIK_SIM_CONTROL", 2);

  const auto answer = control::exchange(socket_path, *request);
  if (!answer) return fail(answer.error().text());
  std::cout << *answer << "\n";
  return control::answered_ok(*answer) ? 0 : 1;
}
