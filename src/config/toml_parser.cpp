// The one place where the TOML parser's implementation is compiled.
#define TOML_IMPLEMENTATION
#include "config/toml_parser.h"
