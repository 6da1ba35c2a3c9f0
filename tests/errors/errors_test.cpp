/*
 * Pins down how an Error reads through fmt, both directly and wrapped in util::debug, and how it
 * behaves when built from errno or copied. The expected strings are exact, so any change of
 * wording, quoting or escaping fails here.
 */
#include "errors/errors.h"

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "util/debug.h"

namespace drovik::errors_test {
namespace {

struct ErrorCase {
  Error error;
  const char* display;
  const char* debug;
};

TEST(Error, DisplayAndDiagnosticFormsOfEveryVariant) {
  const ErrorCase cases[] = {
      {Error::invalid_window(), "Invalid window", "InvalidWindow"},
      {Error::invalid_config("bad"), "Invalid configuration: bad", R"(InvalidConfig("bad"))"},
      {Error::configuration_watcher("w"), "Watching config file: w", R"(ConfigurationWatcher("w"))"},
      {Error::not_found("x"), "Not found: x", R"(NotFound("x"))"},
      {Error::permission_denied("p"), "Permission denied: p", R"(PermissionDenied("p"))"},
      {Error::invalid_input("say \"hi\""), "Invalid input: say \"hi\"", R"(InvalidInput("say \"hi\""))"},
      {Error::io("disk"), "IO error: disk", R"(IO("disk"))"},
      {Error::generic("sending on a closed channel"), "Generic error: sending on a closed channel",
       R"(Generic("sending on a closed channel"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
    // The debug form quotes the payload and escapes quotes inside it, so say "hi" becomes
    // InvalidInput("say \"hi\""); InvalidWindow carries no payload and gets no parentheses.
    EXPECT_EQ(fmt::format("{}", util::debug(c.error)), c.debug);
  }
}

TEST(Error, PaddingOfTheFormatSlotIsIgnored) {
  EXPECT_EQ(fmt::format("[{:>40}]", Error::invalid_window()), "[Invalid window]");
  // If the spec were honoured, precision 3 would cut the text to "Not" and the width of 30 would
  // add 27 asterisks.
  EXPECT_EQ(fmt::format("[{:*<30.3}]", Error::not_found("abc")), "[Not found: abc]");
  EXPECT_EQ(fmt::format("[{:>30}]", util::debug(Error::io("x"))), R"([IO("x")])");
}

TEST(Error, IoErrorCarriesTheOsMessageAndCode) {
  std::ifstream missing("/nonexistent/drovik/file");
  const Error e = Error::from_errno(ENOENT);
  EXPECT_EQ(e.kind(), Error::Kind::IO);
  EXPECT_EQ(fmt::format("{}", e), "IO error: No such file or directory (os error 2)");
}

TEST(Error, CopiesAreEqualAndIndependent) {
  const Error a = Error::invalid_input("can not get pid from x.");
  Error b = a;
  EXPECT_EQ(a, b);
  // Assigning to b must leave a's text alone, which would fail if copies shared storage that
  // assignment overwrites.
  b = Error::generic("other");
  EXPECT_EQ(a.text(), "can not get pid from x.");
}

}  // namespace
}  // namespace drovik::errors_test
