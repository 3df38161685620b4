#pragma once
// The bridge's own script (internal/prelude.js), built into the program.

namespace script::internal {
extern const char* const kPrelude;
}
