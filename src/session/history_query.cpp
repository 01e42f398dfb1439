#include "session/history_query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lumerith {

void Summary::add(double value) {
  if (count == 0) {
    min = max = value;
  } else {
    min = std::min(min, value);
    max = std::max(max, value);
  }
  ++count;
  sum += value;
  sum_sq += value * value;
}

void Summary::merge(const Summary& other) {
  if (other.count == 0) return;
  if (count == 0) {
    min = other.min;
    max = other.max;
  } else {
    min = std::min(min, other.min);
    max = std::max(max, other.max);
  }
  count += other.count;
  sum += other.sum;
  sum_sq += other.sum_sq;
}

std::size_t StorageBatch::readings() const {
  std::size_t n = 0;
  for (const auto& r : rows) n += r.readings.size();
  return n;
}

namespace {

// How long a series' readings are watched before its resolutions are chosen,
// and how many readings a kept resolution's buckets hold at least on average.
// A summary row takes about as much room as two readings: with resolutions
// ten times apart, the summaries take at most 6 bytes per reading.
constexpr std::int64_t kRateWindowMs = 1000;
constexpr double kReadingsPerBucket = 10;

// Below the finest summary, a span is bucketed from its readings when it
// holds no more than these; from the finest summary otherwise (fewer points).
constexpr std::uint64_t kMostReadingsToBucket = 32768;

// Floor division, so that buckets before 1970 start where they should.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool has_value(const SessionReading& r) { return !r.open && r.value && std::isfinite(*r.value); }

Summary one_reading(const SessionReading& r) {
  Summary one;
  one.start_ms = r.t_ms;
  one.add(*r.value);
  return one;
}

HistoryStats stats_of(const Summary& all) {
  HistoryStats stats;
  stats.count = all.count;
  if (all.count == 0) return stats;
  const double n = static_cast<double>(all.count);
  const double mean = all.sum / n;
  stats.min = all.min;
  stats.max = all.max;
  stats.mean = mean;
  stats.stddev = std::sqrt(std::max(0.0, all.sum_sq / n - mean * mean));
  return stats;
}

// A bucket's mean to 9 significant digits, more than a meter gives: the
// shortest text of a quotient has 17, which would take a sixth of a history
// event's bytes.
double shown_mean(const Summary& s) {
  const double mean = s.sum / static_cast<double>(s.count);
  if (s.count == 1 || mean == 0 || !std::isfinite(mean)) return mean;
  const int decimals = 8 - static_cast<int>(std::floor(std::log10(std::fabs(mean))));
  // Powers of ten up to 1e22 are exact, so the quotient is the decimal's nearest double.
  if (decimals < 0 || decimals > 22) return mean;
  const double scale = std::pow(10.0, decimals);
  return std::clamp(std::round(mean * scale) / scale, s.min, s.max);
}

HistoryPoint point_of(const Summary& s) {
  return {static_cast<double>(s.start_ms), s.min, s.max, shown_mean(s),
          static_cast<double>(s.count)};
}

// Joins consecutive pieces into buckets `width` wide, aligned to the epoch.
std::vector<HistoryPoint> bucketed(const std::vector<Summary>& pieces, std::int64_t width,
                                   Summary& all) {
  std::vector<HistoryPoint> points;
  Summary bucket;
  for (const Summary& piece : pieces) {
    const std::int64_t start = floor_div(piece.start_ms, width) * width;
    if (bucket.count > 0 && start != bucket.start_ms) {
      points.push_back(point_of(bucket));
      bucket = Summary{};
    }
    if (bucket.count == 0) bucket.start_ms = start;
    bucket.merge(piece);
    all.merge(piece);
  }
  if (bucket.count > 0) points.push_back(point_of(bucket));
  return points;
}

// The number of epoch-aligned buckets `width` wide that [from, to] touches.
std::int64_t buckets_spanned(std::int64_t from, std::int64_t to, std::int64_t width) {
  return floor_div(to, width) - floor_div(from, width) + 1;
}

// The narrowest multiple of `step` whose buckets over [from, to] are at most `points`.
std::int64_t bucket_width(std::int64_t from, std::int64_t to, std::int64_t points,
                          std::int64_t step) {
  const std::int64_t span = to - from;
  std::int64_t width = std::max<std::int64_t>(step, (span + points - 1) / points);
  width = (width + step - 1) / step * step;
  while (buckets_spanned(from, to, width) > points) width += step;
  return width;
}

}  // namespace

std::int64_t time_ms(double t) {
  constexpr double kLimit = 9.0e15;  // beyond any date a reading has, inside int64
  if (std::isnan(t)) return 0;
  return static_cast<std::int64_t>(std::floor(std::clamp(t, -kLimit, kLimit)));
}

void add_to_summaries(std::map<SummaryKey, Summary>& summaries, std::int64_t session,
                      const SessionReading& reading, std::int64_t finest_ms) {
  if (!has_value(reading)) return;
  for (const std::int64_t resolution : kSummaryResolutions) {
    if (resolution < finest_ms) continue;
    const std::int64_t start = floor_div(reading.t_ms, resolution) * resolution;
    Summary& s = summaries[SummaryKey{session, reading.mode, resolution, start}];
    if (s.count == 0) s.start_ms = start;
    s.add(*reading.value);
  }
}

std::int64_t SummaryLevels::finest_for(std::int64_t session, const SessionReading& reading,
                                       StorageBatch& batch) {
  auto& modes = seen_[session];
  auto seen = std::find_if(modes.begin(), modes.end(),
                           [&](const Seen& s) { return s.mode == reading.mode; });
  if (seen == modes.end()) {
    seen = modes.insert(modes.end(), Seen{reading.mode, reading.t_ms, reading.t_ms, 0, 0});
  }
  if (seen->finest_ms != 0) return seen->finest_ms;
  // An imported file's readings may come in any order.
  seen->first_ms = std::min(seen->first_ms, reading.t_ms);
  seen->last_ms = std::max(seen->last_ms, reading.t_ms);
  ++seen->count;
  const std::int64_t span = seen->last_ms - seen->first_ms;
  if (span < kRateWindowMs) return kSummaryResolutions.front();
  // A bucket of `r` holds count * r / span readings on average.
  std::int64_t finest = kSummaryResolutions.back();
  for (const std::int64_t r : kSummaryResolutions) {
    if (static_cast<double>(seen->count) * static_cast<double>(r) >=
        kReadingsPerBucket * static_cast<double>(span)) {
      finest = r;
      break;
    }
  }
  seen->finest_ms = finest;
  batch.finest.push_back({session, reading.mode, finest});
  return finest;
}

void SummaryLevels::forget(std::int64_t session) { seen_.erase(session); }

Result<History, StorageError> query_history(HistorySource& storage, std::int64_t session,
                                            const session_cmd::Query& query) {
  History history;
  history.session = session;
  history.mode = query.mode;
  history.unit = storage.unit(session, query.mode);
  const std::int64_t from = time_ms(query.from_ms);
  const std::int64_t to = time_ms(query.to_ms);
  history.from_ms = from;
  history.to_ms = to;
  if (!(to > from)) return history;
  const double asked = std::isfinite(query.points) ? std::floor(query.points) : 0;
  const auto points =
      static_cast<std::int64_t>(std::clamp(asked, 1.0, static_cast<double>(kMaxHistoryPoints)));

  // Few enough readings: each one, and figures that are exact.
  std::vector<Summary> each;
  bool too_many = false;
  auto visited =
      storage.visit_readings(session, query.mode, from, to, [&](const SessionReading& r) {
        if (!has_value(r)) return true;
        if (std::cmp_greater_equal(each.size(), points)) {
          too_many = true;
          return false;
        }
        each.push_back(one_reading(r));
        return true;
      });
  if (!visited) return Failure{visited.error()};
  Summary all;
  if (!too_many) {
    for (const Summary& one : each) {
      all.merge(one);
      history.points.push_back(point_of(one));
    }
    history.stats = stats_of(all);
    return history;
  }

  // The coarsest summaries kept that are no wider than a bucket.
  const std::int64_t ideal = (to - from + points - 1) / points;
  const std::int64_t finest = storage.finest_resolution(session, query.mode);
  std::int64_t resolution = 0;
  for (const std::int64_t r : kSummaryResolutions) {
    if (r >= finest && r <= ideal) resolution = r;
  }
  const auto read_summaries = [&](std::int64_t r) {
    return storage.summaries(session, query.mode, r, floor_div(from, r) * r, to);
  };
  std::vector<Summary> pieces;
  if (resolution != 0) {
    auto found = read_summaries(resolution);
    if (!found) return Failure{found.error()};
    pieces = std::move(found).value();
  } else {
    // A span too short for the finest: bucketed from its readings, unless
    // they are too many to read in time.
    auto found = read_summaries(finest);
    if (!found) return Failure{found.error()};
    std::uint64_t held = 0;
    for (const Summary& s : found.value()) held += s.count;
    if (held > kMostReadingsToBucket) {
      pieces = std::move(found).value();
      resolution = finest;
    } else {
      each.clear();
      auto all_visited =
          storage.visit_readings(session, query.mode, from, to, [&](const SessionReading& r) {
            if (has_value(r)) each.push_back(one_reading(r));
            return true;
          });
      if (!all_visited) return Failure{all_visited.error()};
      pieces = std::move(each);
      resolution = 1;
    }
  }
  history.bucket_ms = bucket_width(from, to, points, resolution);
  history.points = bucketed(pieces, history.bucket_ms, all);
  history.stats = stats_of(all);
  return history;
}

}  // namespace lumerith
