#include <memory>
#include <utility>

#include "session/memory_storage.h"
#include "session/session_storage.h"

namespace lumerith {

// A platform without a database keeps its sessions in memory, by the same rules.
StorageOpener database_storage(std::string /*path*/) {
  return []() -> Result<OpenedStorage> {
    return OpenedStorage{std::make_unique<MemoryStorage>(), ""};
  };
}

}  // namespace lumerith
