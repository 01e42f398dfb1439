/*
 * Answers history queries as if the batch still waiting to be written were already in the storage.
 * Readings and summaries from both places are merged in time order, while a unit or a finest
 * resolution is taken from one place and looked up in the other only if the first has none.
 * Neither the batch nor the stored data is changed by a query.
 */
#include "session/pending_readings.h"

#include <algorithm>

namespace lumerith {

// Returns pointers into the batch rather than copies, so the batch's rows must stay unchanged
// while the result is in use, including during the callbacks of a visit. An empty mode matches
// every mode.
std::vector<const SessionReading*> PendingReadings::pending(std::int64_t session,
                                                            std::string_view mode,
                                                            std::int64_t from_ms,
                                                            std::int64_t to_ms) const {
  std::vector<const SessionReading*> found;
  for (const StorageBatch::Rows& rows : batch_.rows) {
    if (rows.session != session) continue;
    for (const SessionReading& r : rows.readings) {
      if (r.t_ms >= from_ms && r.t_ms <= to_ms && (mode.empty() || r.mode == mode)) {
        found.push_back(&r);
      }
    }
  }
  // A link's readings come in time order; a clock set back may not.
  const auto earlier = [](const SessionReading* a, const SessionReading* b) {
    return a->t_ms < b->t_ms;
  };
  if (!std::is_sorted(found.begin(), found.end(), earlier)) {
    // Stable, so that readings of equal time keep the order they arrived in.
    std::stable_sort(found.begin(), found.end(), earlier);
  }
  return found;
}

// Weaves the waiting readings into the storage's own visit. With 10 and 20 stored and 15 and 20
// waiting, the callback gets 10, 15, the stored 20, then the waiting 20.
Status<StorageError> PendingReadings::visit_readings(
    std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
    const std::function<bool(const SessionReading&)>& each) {
  const std::vector<const SessionReading*> later = pending(session, mode, from_ms, to_ms);
  auto next = later.begin();
  bool going = true;
  // Of equal times, the stored reading came first.
  auto visited =
      stored_.visit_readings(session, mode, from_ms, to_ms, [&](const SessionReading& r) {
        // Once the callback has said stop, the flag stays false, so neither this loop nor the one
        // after the visit calls it again.
        for (; going && next != later.end() && (*next)->t_ms < r.t_ms; ++next) going = each(**next);
        going = going && each(r);
        return going;
      });
  // The callback may already have had some readings by the time a failure is returned.
  if (!visited) return visited;
  // What is left is no earlier than the last stored reading, or nothing was stored in the span.
  for (; going && next != later.end(); ++next) going = each(**next);
  return {};
}

Result<std::vector<Summary>, StorageError> PendingReadings::summaries(std::int64_t session,
                                                                      std::string_view mode,
                                                                      std::int64_t resolution_ms,
                                                                      std::int64_t from_ms,
                                                                      std::int64_t to_ms) {
  auto stored = stored_.summaries(session, mode, resolution_ms, from_ms, to_ms);
  if (!stored) return stored;
  // The batch's keys carry the real session id, as one batch can hold several sessions.
  const SummaryKey first{session, std::string(mode), resolution_ms, from_ms};
  auto at = batch_.summaries.lower_bound(first);
  const auto in_span = [&](const auto& entry) {
    const SummaryKey& key = entry.first;
    return key.session == session && key.mode == mode && key.resolution_ms == resolution_ms &&
           key.start_ms <= to_ms;
  };
  if (at == batch_.summaries.end() || !in_span(*at)) return stored;
  // Both in time order: a bucket in both is merged, as the write will.
  std::vector<Summary> merged;
  merged.reserve(stored.value().size());
  for (const Summary& s : stored.value()) {
    // Buckets only the batch has go in ahead of the next stored one: stored 0 and 2000 with
    // waiting 1000 and 2000 give 0, 1000 and a merged 2000.
    for (; at != batch_.summaries.end() && in_span(*at) && at->second.start_ms < s.start_ms; ++at) {
      merged.push_back(at->second);
    }
    merged.push_back(s);
    if (at != batch_.summaries.end() && in_span(*at) && at->second.start_ms == s.start_ms) {
      // Merges into the copy in the result. Moving on afterwards keeps the bucket from being added
      // a second time.
      merged.back().merge(at->second);
      ++at;
    }
  }
  for (; at != batch_.summaries.end() && in_span(*at); ++at) merged.push_back(at->second);
  return merged;
}

std::string PendingReadings::unit(std::int64_t session, std::string_view mode) {
  std::string stored = stored_.unit(session, mode);
  // A stored unit wins; the batch is asked only while the storage has none, as for a mode whose
  // first readings are still waiting.
  if (!stored.empty()) return stored;
  for (const StorageBatch::Rows& rows : batch_.rows) {
    if (rows.session != session) continue;
    for (const SessionReading& r : rows.readings) {
      if (r.mode == mode) return r.unit;
    }
  }
  return stored;
}

std::int64_t PendingReadings::finest_resolution(std::int64_t session, std::string_view mode) {
  // A choice made since the last write is the one the write keeps.
  for (auto f = batch_.finest.rbegin(); f != batch_.finest.rend(); ++f) {
    if (f->session == session && f->mode == mode) return f->resolution_ms;
  }
  return stored_.finest_resolution(session, mode);
}

}  // namespace lumerith
