// Feeds arbitrary word lists (words separated by NUL bytes) to the command-word grammar. A failure
// must carry a message; a command must travel through MessagePack unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "types/argv/argv.h"
#include "types/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  if (size > 0) {
    words.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0) words.emplace_back();
      else words.back().push_back(static_cast<char>(data[i]));
    }
  }
  auto command = drovik::types::argv::parse_command(words);
  if (!command) {
    if (command.error().message.empty()) std::abort();
    return 0;
  }
  using drovik::types::wire::MessagePack;
  auto body = MessagePack::encode(*command);
  if (!body) std::abort();
  auto back = MessagePack::decode<drovik::types::commands::Command>(*body);
  if (!back || !(*back == *command)) std::abort();
  return 0;
}
