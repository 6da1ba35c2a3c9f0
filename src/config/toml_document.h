#pragma once
// The configuration document read from TOML text. A failure, whether in the TOML syntax or in
// the records, is reported as the user needs to find it: the line and column of the offending
// value, its source line with carets under it, and the message.

#include <string>
#include <string_view>

#include "config/document.h"
#include "config/source.h"
#include "errors/errors.h"

namespace drovik::config {

// Parses `text` as TOML and reads it into a document. The first failure rejects the whole
// document: the error is Generic, its text the report of that failure:
//
//   TOML parse error at line 3, column 10
//     |
//   3 | active = 5
//     |          ^
//   invalid type: integer `5`, expected struct GeneralDecorationsOptions
Result<InnerConfig> read_toml_document(std::string_view text);

// The report of a failure met while reading `text`. Without a known position the message is
// followed by the dotted path of keys: "in `decorations.active`".
std::string toml_error_report(std::string_view text, const ReadError& error);

}  // namespace drovik::config
