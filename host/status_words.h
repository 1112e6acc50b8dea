// status_words.h: the module's status codes in words, for messages.
#pragma once

#include <cstdint>
#include <string>

namespace dibtool {

// "success" for 0; for a failure its meaning followed by the number, e.g.
// "the file failed to open (-43)"; an unknown code says so.
std::string StatusWords(std::int32_t status);

}  // namespace dibtool
