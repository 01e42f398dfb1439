#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "session/session_storage.h"
#include "spine/app_event.h"
#include "spine/commands.h"

namespace lumerith {

// The most points a history holds.
inline constexpr std::size_t kMaxHistoryPoints = 4000;

// A time the page sent, in whole Unix milliseconds: any number, clamped to
// the range of dates, NaN as 0.
std::int64_t time_ms(double t);

// Adds the reading to its bucket at every resolution from `finest_ms` up; an
// open reading, or one without a value, is in none.
void add_to_summaries(std::map<SummaryKey, Summary>& summaries, std::int64_t session,
                      const SessionReading& reading, std::int64_t finest_ms);

// Which summary resolutions each mode of a session keeps. Every one while the
// mode has held readings for less than a second; from then on only those
// whose buckets hold several readings at the rate seen, so that a slow series
// does not keep a summary row per reading (what a query reads below the
// finest comes from the readings themselves).
class SummaryLevels {
 public:
  // The finest resolution to summarise `reading` at; the choice, once made,
  // goes into `batch` so that the storage keeps it.
  std::int64_t finest_for(std::int64_t session, const SessionReading& reading, StorageBatch& batch);
  void forget(std::int64_t session);

 private:
  struct Seen {
    std::string mode;
    std::int64_t first_ms = 0;
    std::int64_t last_ms = 0;
    std::uint64_t count = 0;
    std::int64_t finest_ms = 0;  // 0 until chosen
  };
  std::map<std::int64_t, std::vector<Seen>> seen_;
};

// The history of `session`'s `mode` over the query's span: each reading when
// the span holds no more than the points asked for, else buckets of equal
// width made from the finest summaries that give few enough. A reversed or
// empty span has no points.
Result<History, StorageError> query_history(HistorySource& storage, std::int64_t session,
                                            const session_cmd::Query& query);

}  // namespace lumerith
