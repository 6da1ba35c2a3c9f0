/*
 * Checks the two names of a thread: the full one that current_thread_name reads back, and the one
 * the operating system gets, which os_thread_name cuts to at most 15 bytes without splitting a
 * UTF-8 character.
 */
#include "util/thread.h"

#include <pthread.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace drovik::util::thread_thread_test {
namespace {

TEST(NamedThread, OsNameIsCutToFifteenBytesAtACharacterBoundary) {
  // In the euro row 13 letters and a three-byte character make 16 bytes, so the whole character
  // goes and 13 bytes remain.
  const struct {
    std::string full;
    std::string os;
  } cases[] = {
      {"ctrl-c", "ctrl-c"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"ax-window-resolver", "ax-window-resol"},
      {"drovik-lua-exec-12", "drovik-lua-exec"},
      {"abcdefghijklm\xC3\xA9", "abcdefghijklm\xC3\xA9"},  // 15 bytes, ends with a whole é
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},        // é would straddle the limit
      {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},      // so would €
      {"abcdefghijkl\xF0\x9F\x98\x80xyz", "abcdefghijkl"},
      {std::string("nul\0inside", 10), "nul"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
}

TEST(NamedThread, FullNameIsInTheRegistryAndTheOsGetsTheShortOne) {
  EXPECT_EQ(current_thread_name(), std::nullopt) << "the test runner's thread was not named by us";
  std::optional<std::string> seen;
  std::string os_name;
  // The lambda writes to locals of the test without a lock, so they may be read only after join.
  auto t = spawn_named("ax-window-resolver", [&] {
    seen = current_thread_name();
    // Has room for more than 15 bytes, so a short name was cut when it was set and not while being
    // read.
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os_name = buf;
  });
  ASSERT_TRUE(t) << t.error().display();
  t->join();
  EXPECT_EQ(seen, "ax-window-resolver");
  EXPECT_EQ(os_name, "ax-window-resol");
}

}  // namespace
}  // namespace drovik::util::thread_thread_test
