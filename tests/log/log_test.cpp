/*
 * Runs the logging macros end to end and compares the text they write. Most tests hold a Capture,
 * which installs a filter and collects records while it lives; without_times then replaces the
 * changing stamps so that whole lines can be compared. The last test goes through init() instead,
 * with the environment set first and standard error pointed at a file. Expected line numbers come
 * from __LINE__ + 1, so nothing may be put between such a line and the macro below it.
 */
#include "log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "errors/errors.h"
#include "log/setup.h"

namespace drovik::log {
namespace {
// An argument that counts how often it is formatted.
struct Costly {
  // Points to a counter owned by the test, which has to outlive the records that format the value.
  int* formatted;
};
}  // namespace
}  // namespace drovik::log

// The specialisation has to be seen before the first record that formats a Costly. Deriving from
// the string_view formatter supplies the parsing of format specifications.
template <>
struct fmt::formatter<drovik::log::Costly> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const drovik::log::Costly& c, Ctx& ctx) const {
    // The argument arrives const, but the counter behind its pointer can still be raised.
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("costly", ctx);
  }
};

namespace drovik::log {
namespace {

constexpr Target kLog{"drovik::test"};
constexpr Target kLayout{"drovik::ecs::layout"};
constexpr Target kReader{"drovik::reader"};

// The result of parse is dereferenced unchecked, so pass only texts that are known to parse.
Filter filter(const char* text) { return *Filter::parse(text); }

// The time stamp is the only part of a line that changes from run to run: each one becomes
// "<time>" (a '0' of the shape stands for any digit).
std::string without_times(const std::string& text) {
  constexpr std::string_view kShape = "0000-00-00T00:00:00.000000Z";
  const auto is_time_at = [&](std::size_t at) {
    for (std::size_t i = 0; i < kShape.size(); ++i) {
      const char c = text[at + i];
      // isdigit is undefined for negative values, which a plain char may hold, hence the cast.
      if (kShape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) return false;
    }
    return true;
  };
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // The length test must come first: is_time_at reads all 27 characters of the shape without
    // checking bounds.
    if (text.size() - at >= kShape.size() && is_time_at(at)) {
      out += "<time>";
      at += kShape.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

TEST(Log, LineCarriesLevelTargetLocationMessageAndFields) {
  Capture capture(filter("trace"));
  const int line = __LINE__ + 1;
  DROVIK_WARN(kLog, "unable to read {} preference", "menu bar")
      .kv("error", Error::io("disk"))
      .kv("path", std::string("/tmp/a \"b\""))
      .kv("count", 3)
      .kv("ratio", std::optional<double>(2.0))
      .kv_display("display", Error::io("disk"));
  // The same error reads IO("disk") through kv and `IO error: disk` through kv_display. Strings
  // given to kv are quoted and escaped, and a filled optional shows as Some(2.0).
  EXPECT_EQ(without_times(capture.text()),
            fmt::format("<time>  WARN drovik::test: tests/log/log_test.cpp:{}: unable to read menu bar preference "
                        "error=IO(\"disk\") path=\"/tmp/a \\\"b\\\"\" count=3 ratio=Some(2.0) display=IO error: disk\n",
                        line));
}

TEST(Log, LevelTextsWithAndWithoutColour) {
  struct Case {
    Level level;
    bool color;
    const char* expected;
  };
  const Case cases[] = {
      {Level::Error, false, "<time> ERROR drovik::test: tests/log/log_test.cpp:L: m\n"},
      {Level::Warn, false, "<time>  WARN drovik::test: tests/log/log_test.cpp:L: m\n"},
      {Level::Info, false, "<time>  INFO drovik::test: tests/log/log_test.cpp:L: m\n"},
      {Level::Debug, false, "<time> DEBUG drovik::test: tests/log/log_test.cpp:L: m\n"},
      {Level::Trace, false, "<time> TRACE drovik::test: tests/log/log_test.cpp:L: m\n"},
      {Level::Error, true,
       "\x1b[2m<time>\x1b[0m \x1b[31mERROR\x1b[0m \x1b[2mdrovik::test:\x1b[0m \x1b[2mtests/log/log_test.cpp:L:\x1b[0m m\n"},
      {Level::Info, true,
       "\x1b[2m<time>\x1b[0m \x1b[32m INFO\x1b[0m \x1b[2mdrovik::test:\x1b[0m \x1b[2mtests/log/log_test.cpp:L:\x1b[0m m\n"},
  };
  for (const auto& c : cases) {
    Capture capture(filter("trace"), c.color);
    const std::string line = std::to_string(__LINE__ + 1);
    DROVIK_LOG_AT(kLog, c.level, "m");
    std::string expected = c.expected;
    // The table holds L where the line number belongs, since the number is known only at the
    // macro.
    expected.replace(expected.find(":L:"), 3, ":" + line + ":");
    EXPECT_EQ(without_times(capture.text()), expected);
  }
}

TEST(Log, RecordsTurnedAwayEvaluateNeitherArgumentsNorFields) {
  int evaluated = 0;
  int formatted = 0;
  const auto argument = [&] {
    ++evaluated;
    return Costly{&formatted};
  };
  Capture capture(filter("info"));
  // Both the message argument and the chained field call the counting lambda, so a level check
  // made after either of them would raise the count.
  DROVIK_TRACE(kLog, "{}", argument()).kv("field", argument());
  DROVIK_DEBUG(kLog, "{}", argument());
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(capture.text(), "");

  DROVIK_INFO(kLog, "{}", argument()).kv("field", argument());
  // One evaluation comes from the message and one from the field, and each value is formatted
  // once.
  EXPECT_EQ(evaluated, 2);
  EXPECT_EQ(formatted, 2);
  EXPECT_NE(capture.text().find("costly field=costly"), std::string::npos) << capture.text();
}

TEST(Log, EachTargetFollowsTheFilterAsItChanges) {
  Capture capture(filter("drovik::ecs=trace,warn"));
  const auto write_all = [] {
    DROVIK_TRACE(kLayout, "layout trace");
    DROVIK_INFO(kReader, "reader info");
    DROVIK_WARN(kReader, "reader warn");
  };
  // Under this filter the layout trace passes by its own directive, and the reader falls to the
  // bare `warn`, which drops its info record.
  write_all();
  // The same call sites run again, so a decision remembered from the first pass would show. Now
  // the layout target is off and both reader records pass.
  set_filter(filter("drovik::reader=info,off"));
  write_all();
  {
    // A nested capture hides the records from the outer one and puts its filter back.
    Capture inner(filter("trace"));
    write_all();
    const std::string text = inner.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  }
  write_all();
  std::istringstream lines(without_times(capture.text()));
  std::vector<std::string> messages;
  // The message is what follows the last ": ", which works because none of the three messages
  // contains one.
  for (std::string l; std::getline(lines, l);) messages.push_back(l.substr(l.rfind(": ") + 2));
  EXPECT_EQ(messages, (std::vector<std::string>{"layout trace", "reader warn", "reader info", "reader warn",
                                                "reader info", "reader warn"}));
}

// Points standard error at a file for the life of the object.
class StderrToFile {
 public:
  StderrToFile() : path_(testing::TempDir() + "drovik_log_stderr.txt") {
    // Flushed before the switch so that text already buffered goes to the real standard error and
    // not into the file.
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() { restore(); }
  std::string finish() {
    // Restoring first flushes the remaining text into the file before it is read, and lets later
    // test failures reach the real standard error.
    restore();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void restore() {
    // Lets the destructor run after finish() without restoring or closing the descriptor twice.
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(Log, InitReadsTheEnvironmentAndWritesStandardErrorWithLibraryRecords) {
  struct Case {
    const char* no_color;
    bool color;
  };
  for (const Case c : {Case{"1", false}, Case{"", true}}) {
    // Both variables must be set before init() reads them.
    setenv(kFilterVariable, "drovik::reader=debug,warn", 1);
    setenv("NO_COLOR", c.no_color, 1);
    StderrToFile redirect;
    init();
    const int debug_line = __LINE__ + 1;
    DROVIK_DEBUG(kReader, "reader debug");
    DROVIK_INFO(kLog, "hidden info");
    const int warn_line = __LINE__ + 1;
    DROVIK_WARN(kLog, "shown warn");
    // Records logged straight through spdlog have no target, so the bare `warn` decides: info is
    // dropped, and the warning prints without target or location.
    spdlog::info("hidden library info");
    spdlog::warn("library warn {}", 7);
    const std::string text = redirect.finish();
    // Cleared before the checks so that later tests in this process don't inherit the values.
    unsetenv(kFilterVariable);
    unsetenv("NO_COLOR");

    EXPECT_EQ(text.find('\x1b') != std::string::npos, c.color) << text;
    // The coloured round checks only that escapes are present; the exact text is compared in the
    // plain round.
    if (c.color) continue;
    EXPECT_EQ(without_times(text),
              fmt::format("<time> DEBUG drovik::reader: tests/log/log_test.cpp:{}: reader debug\n"
                          "<time>  WARN drovik::test: tests/log/log_test.cpp:{}: shown warn\n"
                          "<time>  WARN library warn 7\n",
                          debug_line, warn_line));
  }
}

}  // namespace
}  // namespace drovik::log
