#pragma once

#include <cstdint>
#include <map>

#include "session/session_storage.h"
#include "spine/app_event.h"
#include "spine/commands.h"

namespace lumerith {

// The most points a history holds.
inline constexpr std::size_t kMaxHistoryPoints = 4000;

// A time the page sent, in whole Unix milliseconds: any number, clamped to
// the range of dates, NaN as 0.
std::int64_t time_ms(double t);

// Adds the reading to its bucket at every resolution; an open reading, or one
// without a value, is in none.
void add_to_summaries(std::map<SummaryKey, Summary>& summaries, std::int64_t session,
                      const SessionReading& reading);

// The history of `session`'s `mode` over the query's span: each reading when
// the span holds no more than the points asked for, else buckets of equal
// width made from the finest summaries that give few enough. A reversed or
// empty span has no points.
Result<History, StorageError> query_history(SessionStorage& storage, std::int64_t session,
                                            const session_cmd::Query& query);

}  // namespace lumerith
