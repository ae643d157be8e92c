// Raw output to a descriptor: the one place that loops on partial writes.
#pragma once

#include <string_view>

namespace platform {

// Writes all of `bytes` to `fd`, looping on partial writes and EINTR.
// Returns false when the descriptor refuses them; callers that must not
// fail (the report, the key wait) ignore it.
bool write_all(int fd, std::string_view bytes);

}  // namespace platform
