#pragma once
// The TOML parser as this library builds it (toml_parser.cpp compiles its implementation), for
// every file of the library that parses TOML. This build reads the TOML 1.1 syntax: newlines and
// a trailing comma in inline tables, the \e and \xHH escapes, times without seconds. The
// parser's internal assertions stay off, as in a release build of it: a few malformed inputs
// trip one before the parser reports them as ordinary parse errors.

#define TOML_HEADER_ONLY 0
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_ASSERT(expr) static_assert(true)

#include <toml++/toml.h>
