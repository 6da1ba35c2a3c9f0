/*
 * Runs a control server inside the test process and talks to it over a Unix stream socket, one
 * JSON request per line and one answer line back. The fixture supplies a temporary folder for the
 * socket and a built-in desktop for the requests to act on. The tests cover the answers, the
 * socket's lifetime and which existing files a start may replace.
 */
#include "macos/sim/control/server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "macos/sim/description.h"
#include "macos/sim/desktop.h"
#include "support/temp_folder.h"

namespace drovik::macos::sim::control::control_thread_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ServerTest : public ::testing::Test {
 protected:

  // Connects, sends the lines, and reads as many answer lines back.
  static std::vector<std::string> exchange(const fs::path& path, const std::vector<std::string>& lines) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array keeps the terminating zero from the initializer; a
    // longer path would be cut silently.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // A server that never answers ends the read loop after ten seconds instead of hanging the
    // test.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
    std::string got;
    char chunk[4096];
    // Counts newlines rather than reads, because a stream may split one answer or join several.
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines.size()) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::vector<std::string> out;
    std::size_t start = 0, nl;
    while ((nl = got.find('\n', start)) != std::string::npos) {
      out.push_back(got.substr(start, nl - start));
      start = nl + 1;
    }
    return out;
  }

  test_support::TempFolder folder_;
  // Initialized from folder_, so it must stay declared after it.
  fs::path dir_ = folder_.path();
  DesktopScope scope_{DesktopDescription::builtin()};
};

TEST_F(ServerTest, AnswersEachLineOfAConnection) {
  const fs::path path = dir_ / "ctl";
  auto server = Server::start(path);
  ASSERT_TRUE(server) << server.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto answers = exchange(path, {R"({"op":"frontmost"})", R"({"op":"nope"})"});
  ASSERT_EQ(answers.size(), 2u);
  // An unknown operation must not end the connection: the valid request and the bad one travel
  // together, and both get a line.
  EXPECT_EQ(answers[0], R"({"ok":{"pid":501,"window":101}})");
  EXPECT_THAT(answers[1], HasSubstr("\"error\""));
  (*server)->stop();
  EXPECT_FALSE(fs::exists(path));
}

// A socket left behind by a process that died is replaced; a live one and a plain file are not.
TEST_F(ServerTest, ReplacesOnlyAStaleSocket) {
  const fs::path path = dir_ / "ctl";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // Binding creates the socket file, and closing the descriptor leaves it on disk.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);  // bound, never listening: what a dead server leaves
  }
  auto first = Server::start(path);
  ASSERT_TRUE(first) << first.error().display();
  auto second = Server::start(path);
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().display(), HasSubstr("another process serves it"));
  // The refused second start must leave the first server reachable at the same path.
  EXPECT_EQ(exchange(path, {R"({"op":"frontmost"})"}).size(), 1u);

  const fs::path plain = dir_ / "plain";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // start.
  std::ofstream(plain) << "keep me";
  auto refused = Server::start(plain);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(), HasSubstr("not a socket"));
  EXPECT_TRUE(fs::exists(plain));
}

}  // namespace
}  // namespace drovik::macos::sim::control::control_thread_test
