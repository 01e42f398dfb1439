#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session/session_storage.h"

namespace lumerith {

// The storage as it will be once `batch` is written: what a query reads while
// the store still holds readings it has not written. A query answered this
// way waits for no transaction, and still holds every reading the store took
// before it. Both references must outlive the view.
class PendingReadings final : public HistorySource {
 public:
  PendingReadings(HistorySource& stored, const StorageBatch& batch)
      : stored_(stored), batch_(batch) {}

  Status<StorageError> visit_readings(
      std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
      const std::function<bool(const SessionReading&)>& each) override;
  Result<std::vector<Summary>, StorageError> summaries(std::int64_t session, std::string_view mode,
                                                       std::int64_t resolution_ms,
                                                       std::int64_t from_ms,
                                                       std::int64_t to_ms) override;
  std::string unit(std::int64_t session, std::string_view mode) override;
  std::int64_t finest_resolution(std::int64_t session, std::string_view mode) override;

 private:
  // The batch's readings of the session's `mode` (every mode when empty) in
  // [from_ms, to_ms], in time order, each time in the order they came.
  std::vector<const SessionReading*> pending(std::int64_t session, std::string_view mode,
                                             std::int64_t from_ms, std::int64_t to_ms) const;

  HistorySource& stored_;
  const StorageBatch& batch_;
};

}  // namespace lumerith
