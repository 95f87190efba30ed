#include "content/AtomicFile.h"

#include <cstdint>
#include <span>

#include "platform/base/AtomicFile.h"

namespace content {

bool writeFileReplacing(const std::filesystem::path& file, const void* data, std::size_t size) {
  return !base::writeFileAtomically(file, std::span(static_cast<const std::uint8_t*>(data), size));
}

}  // namespace content
