/*
 * Holds sessions in a map by id, each with its time-ordered readings, summary buckets, chosen
 * resolutions and byte count. A write spreads a batch over the sessions it names, and the queries
 * then find a session and search its sorted data, so they rely on the order the write keeps. An id
 * without a session is skipped by a write and gives an empty or default answer to a query, not a
 * failure. The byte total rises with what a write stores and falls by a session's whole share when
 * that session is deleted.
 */
#include "session/memory_storage.h"

#include <algorithm>

namespace lumerith {
namespace {

// Charged once, when a bucket is first stored; merging more readings into it adds nothing.
constexpr std::uint64_t kSummaryCost = sizeof(SummaryKey) + sizeof(Summary) + 48;

std::uint64_t reading_cost(const SessionReading& r) {
  // Texts longer than the short-string room take a block of their own.
  const auto heap = [](const std::string& s) { return s.size() > 15 ? s.size() + 1 : 0; };
  // A mode of 15 characters adds nothing to the struct's size; one of 16 adds 17, its characters
  // and the terminator.
  return sizeof(SessionReading) + heap(r.mode) + heap(r.unit);
}

// Compares times only, so readings at the same time are equal and keep the order they arrived in.
bool earlier(const SessionReading& a, const SessionReading& b) { return a.t_ms < b.t_ms; }

}  // namespace

Result<std::int64_t, StorageError> MemoryStorage::add_session(const NewSession& session) {
  Kept kept;
  // Ids count up from 1 and are not reused after a delete, so the map's order is the order of
  // creation.
  kept.info.id = ++last_id_;
  kept.info.link = session.link;
  kept.info.device = session.device;
  kept.info.started_at = session.started_at;
  sessions_.emplace(kept.info.id, std::move(kept));
  return last_id_;
}

Status<StorageError> MemoryStorage::write(const StorageBatch& batch) {
  for (const auto& rows : batch.rows) {
    const auto found = sessions_.find(rows.session);
    // Rows for a session that is not here are dropped; the rest of the batch is still written.
    if (found == sessions_.end()) continue;
    Kept& kept = found->second;
    for (const SessionReading& reading : rows.readings) {
      // A link's readings come in time order; an imported file's may not.
      if (kept.readings.empty() || !earlier(reading, kept.readings.back())) {
        kept.readings.push_back(reading);
      } else {
        // Goes after readings of the same time: 20 arriving late into 10, 20, 30 lands between 20
        // and 30.
        kept.readings.insert(
            std::upper_bound(kept.readings.begin(), kept.readings.end(), reading, earlier),
            reading);
      }
      auto& modes = kept.info.modes;
      // The mode list stays sorted and without duplicates, which this search needs.
      const auto place = std::lower_bound(modes.begin(), modes.end(), reading.mode);
      if (place == modes.end() || *place != reading.mode) modes.insert(place, reading.mode);
      const std::uint64_t cost = reading_cost(reading);
      // Both counts grow by the same amount, so that deleting the session can take back exactly
      // its share.
      kept.bytes += cost;
      bytes_ += cost;
    }
    kept.info.readings += rows.readings.size();
  }
  for (const auto& [key, summary] : batch.summaries) {
    const auto found = sessions_.find(key.session);
    if (found == sessions_.end()) continue;
    Kept& kept = found->second;
    SummaryKey own = key;
    // The map belongs to one session, so its keys all carry 0 here, and a lookup must use 0 too.
    own.session = 0;
    // A bucket already stored is left in place and merged into: 3 readings stored and 2 in the
    // batch make a count of 5.
    const auto [at, added] = kept.summaries.try_emplace(std::move(own), summary);
    if (added) {
      kept.bytes += kSummaryCost;
      bytes_ += kSummaryCost;
    } else {
      at->second.merge(summary);
    }
  }
  for (const FinestResolution& f : batch.finest) {
    const auto found = sessions_.find(f.session);
    if (found != sessions_.end()) found->second.finest[f.mode] = f.resolution_ms;
  }
  for (const auto& [session, ended_at] : batch.ended) {
    const auto found = sessions_.find(session);
    if (found != sessions_.end()) found->second.info.ended_at = ended_at;
  }
  return {};
}

Result<std::vector<SessionInfo>, StorageError> MemoryStorage::sessions() {
  std::vector<SessionInfo> list;
  list.reserve(sessions_.size());
  // Highest id first, so the newest session leads the list.
  for (auto at = sessions_.rbegin(); at != sessions_.rend(); ++at) list.push_back(at->second.info);
  return list;
}

// Both ends of the span are included and an empty mode means every mode. A false from the callback
// ends the visit, which still counts as a success.
Status<StorageError> MemoryStorage::visit_readings(
    std::int64_t session, std::string_view mode, std::int64_t from_ms, std::int64_t to_ms,
    const std::function<bool(const SessionReading&)>& each) {
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return {};
  const auto& readings = found->second.readings;
  SessionReading first;
  // Only the time of this probe matters, as the comparison looks at nothing else.
  first.t_ms = from_ms;
  for (auto at = std::lower_bound(readings.begin(), readings.end(), first, earlier);
       at != readings.end() && at->t_ms <= to_ms; ++at) {
    if (!mode.empty() && at->mode != mode) continue;
    if (!each(*at)) break;
  }
  return {};
}

Result<std::vector<Summary>, StorageError> MemoryStorage::summaries(std::int64_t session,
                                                                    std::string_view mode,
                                                                    std::int64_t resolution_ms,
                                                                    std::int64_t from_ms,
                                                                    std::int64_t to_ms) {
  std::vector<Summary> found_summaries;
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return found_summaries;
  const auto& kept = found->second.summaries;
  // Matches bucket starts, not the readings inside, so a caller passes an aligned start: for 1500
  // at a resolution of 1000, query_history asks from 1000.
  const SummaryKey first{0, std::string(mode), resolution_ms, from_ms};
  for (auto at = kept.lower_bound(first); at != kept.end(); ++at) {
    const SummaryKey& key = at->first;
    // Entries of one mode and resolution lie together by start, so the first that does not fit
    // ends the walk.
    if (key.mode != mode || key.resolution_ms != resolution_ms || key.start_ms > to_ms) break;
    found_summaries.push_back(at->second);
  }
  return found_summaries;
}

std::string MemoryStorage::unit(std::int64_t session, std::string_view mode) {
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return {};
  for (const SessionReading& reading : found->second.readings) {
    // The earliest reading of the mode decides, even if later ones carry another unit.
    if (reading.mode == mode) return reading.unit;
  }
  return {};
}

std::int64_t MemoryStorage::finest_resolution(std::int64_t session, std::string_view mode) {
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return kSummaryResolutions.front();
  const auto chosen = found->second.finest.find(mode);
  // Until a choice is written the finest resolution of all applies, the same one SummaryLevels
  // uses while it is undecided.
  return chosen == found->second.finest.end() ? kSummaryResolutions.front() : chosen->second;
}

Status<StorageError> MemoryStorage::delete_session(std::int64_t session) {
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return {};
  // Must come before the erase, which destroys the session's count.
  bytes_ -= found->second.bytes;
  sessions_.erase(found);
  return {};
}

}  // namespace lumerith
