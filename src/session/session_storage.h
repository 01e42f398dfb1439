#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "spine/commands.h"
#include "spine/records.h"
#include "spine/result.h"

namespace lumerith {

// The summaries' time resolutions, finest first: a query over any span reads
// at most a few thousand of them. A series keeps only those whose buckets
// hold several readings at its rate (see SummaryLevels).
inline constexpr std::array<std::int64_t, 7> kSummaryResolutions{10,    100,    1000,   10000,
                                                                 60000, 600000, 3600000};

// The readings of one mode in one time bucket that hold a value.
struct Summary {
  std::int64_t start_ms = 0;
  std::uint64_t count = 0;
  double min = 0;
  double max = 0;
  double sum = 0;
  double sum_sq = 0;

  void add(double value);
  void merge(const Summary& other);
  bool operator==(const Summary&) const = default;
};

struct SummaryKey {
  std::int64_t session = 0;
  std::string mode;
  std::int64_t resolution_ms = 0;
  std::int64_t start_ms = 0;
  auto operator<=>(const SummaryKey&) const = default;
};

struct NewSession {
  std::string link;
  std::string device;
  std::string started_at;  // ISO 8601 with the zone's offset
  std::int64_t started_ms = 0;
};

// The finest resolution a session's mode keeps summaries at, from now on.
struct FinestResolution {
  std::int64_t session = 0;
  std::string mode;
  std::int64_t resolution_ms = 0;
};

// What one write puts into the storage, as one transaction.
struct StorageBatch {
  struct Rows {
    std::int64_t session = 0;
    std::vector<SessionReading> readings;
  };
  std::vector<Rows> rows;
  std::map<SummaryKey, Summary> summaries;                  // merged with those stored
  std::vector<std::pair<std::int64_t, std::string>> ended;  // session, ended_at
  std::vector<FinestResolution> finest;

  bool empty() const {
    return rows.empty() && summaries.empty() && ended.empty() && finest.empty();
  }
  std::size_t readings() const;
};

struct StorageError {
  std::string message;
  bool disk_full = false;  // nothing more can be written
};

// What a history query reads of a session's readings and summaries.
class HistorySource {
 public:
  virtual ~HistorySource() = default;
  // Calls `each` for the session's readings of `mode` (every mode when
  // empty) with from_ms <= time <= to_ms, in time order, until it returns false.
  virtual Status<StorageError> visit_readings(
      std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
      const std::function<bool(const SessionReading&)>& each) = 0;
  // The summaries at `resolution_ms` whose buckets start in [from_ms, to_ms], in time order.
  virtual Result<std::vector<Summary>, StorageError> summaries(std::int64_t session,
                                                               std::string_view mode,
                                                               std::int64_t resolution_ms,
                                                               std::int64_t from_ms,
                                                               std::int64_t to_ms) = 0;
  // The unit of the session's first reading of `mode`, empty when none.
  virtual std::string unit(std::int64_t session, std::string_view mode) = 0;
  // The finest resolution whose summaries hold every reading of the
  // session's `mode`: the finest of all until one was chosen for it.
  virtual std::int64_t finest_resolution(std::int64_t session, std::string_view mode) = 0;
};

// Where the sessions are kept: a database file, or memory. Used by the
// store's thread alone.
class SessionStorage : public HistorySource {
 public:
  // A new session's id, greater than every id given before.
  virtual Result<std::int64_t, StorageError> add_session(const NewSession& session) = 0;
  virtual Status<StorageError> write(const StorageBatch& batch) = 0;
  // Newest first, with the modes each holds.
  virtual Result<std::vector<SessionInfo>, StorageError> sessions() = 0;
  virtual Status<StorageError> delete_session(std::int64_t session) = 0;
  // What the kept sessions take, for the budget.
  virtual std::uint64_t size_bytes() = 0;
  // Where the sessions are, for the texts that name it.
  virtual std::string where() const = 0;
};

// A storage, and what to tell the user once about how it was opened (a
// damaged file kept aside), or nothing.
struct OpenedStorage {
  std::unique_ptr<SessionStorage> storage;
  std::string note;
};
using StorageOpener = std::function<Result<OpenedStorage>()>;

// The sessions in a database file at `path` where the platform has one (the
// folder made when missing); the memory elsewhere. One definition per platform.
StorageOpener database_storage(std::string path);

}  // namespace lumerith
