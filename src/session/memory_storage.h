#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "session/session_storage.h"

namespace lumerith {

// The sessions in memory: the bridge's unless told a file, tests', and the
// platforms' without a database. `size_bytes` is what the readings and
// summaries take, so that the store's budget bounds the memory.
class MemoryStorage : public SessionStorage {
 public:
  Result<std::int64_t, StorageError> add_session(const NewSession& session) override;
  Status<StorageError> write(const StorageBatch& batch) override;
  Result<std::vector<SessionInfo>, StorageError> sessions() override;
  Status<StorageError> visit_readings(
      std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
      const std::function<bool(const SessionReading&)>& each) override;
  Result<std::vector<Summary>, StorageError> summaries(std::int64_t session, std::string_view mode,
                                                       std::int64_t resolution_ms,
                                                       std::int64_t from_ms,
                                                       std::int64_t to_ms) override;
  std::string unit(std::int64_t session, std::string_view mode) override;
  std::int64_t finest_resolution(std::int64_t session, std::string_view mode) override;
  Status<StorageError> delete_session(std::int64_t session) override;
  std::uint64_t size_bytes() override { return bytes_; }
  std::string where() const override { return "memory"; }

 private:
  struct Kept {
    SessionInfo info;
    std::vector<SessionReading> readings;                     // in time order
    std::map<SummaryKey, Summary> summaries;                  // session 0 in the keys
    std::map<std::string, std::int64_t, std::less<>> finest;  // mode → resolution
    std::uint64_t bytes = 0;
  };
  std::map<std::int64_t, Kept> sessions_;
  std::int64_t last_id_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace lumerith
