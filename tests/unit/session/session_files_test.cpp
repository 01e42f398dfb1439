// Reading a readings file back: its times, and every row that is no reading.
#include "session/session_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/file_rows.h"

namespace lumerith {
namespace {

namespace fs = std::filesystem;

TEST(IsoTime, ReadsTheRecordingsTimesAndRefusesOthers) {
  struct Case {
    const char* text;
    // Empty for text that is refused. No number could stand for that, since -1 is a real time, the
    // last millisecond before 1970.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2026-12-31T10:11:12.131+01:00", 1798708272131}, {"2026-12-31T09:11:12.131Z", 1798708272131},
      {"2026-12-31T04:41:12.131-04:30", 1798708272131}, {"2026-12-31T09:11:12Z", 1798708272000},
      {"2026-12-31T09:11:12.1Z", 1798708272100},        {"1969-12-31T23:59:59.999Z", -1},
      {"2026-02-30T00:00:00Z", std::nullopt},           {"2026-12-31T24:00:00Z", std::nullopt},
      {"2026-12-31T09:11:12.131", std::nullopt},  // no offset
      {"2026-12-31 09:11:12Z", std::nullopt},           {"2026-12-31T09:11:12.Z", std::nullopt},
      {"2026-12-31T09:11:12+01", std::nullopt},         {"", std::nullopt},
  };
  // The first three cases are one instant: 10:11 at +01:00 and 04:41 at -04:30 are both 09:11 UTC.
  for (const Case& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.ms) << c.text;
}

TEST(ReadingsFile, EveryRowThatIsNoReadingIsSkippedAndNamed) {
  const fs::path path = fs::temp_directory_path() / "lumerith-import-rows.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << kReadingsHeader;
    // A quoted field may hold a comma, and a doubled quote in it stands for one.
    out << "2026-12-31T10:11:12.131+01:00,uart,voltage,3.3,V,false,\"V: 3.30 V, \"\"ok\"\"\"\r\n";
    out << "2026-12-31T10:11:12.132+01:00,ble,resistance,,Ohm,true,R: OPEN\r\n";  // line 3
    out << "not a time,uart,voltage,1.0,V,false,\r\n";
    out << "2026-12-31T10:11:12.131+01:00,uart,voltage,abc,V,false,\r\n";
    out << "2026-12-31T10:11:12.131+01:00,uart,voltage,1.0,V,maybe,\r\n";
    out << "2026-12-31T10:11:12.131+01:00,uart,,1.0,V,false,\r\n";
    out << "2026-12-31T10:11:12.131+01:00,uart,voltage,1.0,V,false\r\n";
    out << "2026-12-31T10:11:12.131+01:00,uart,voltage,1.0,V,false,\"open\r\n";
    // The literal is split because the a of "age" is a hex digit and would be read as part of the
    // escape.
    out << "2026-12-31T10:11:12.131+01:00,uart,volt\xFF"
           "age,1.0,V,false,\r\n";  // line 10
    out << std::string(kMaxImportLine + 10, 'x') << "\n";
    out << "\r\n";
    for (int i = 0; i < 30; ++i) out << "junk\n";
    // Infinity is refused as a value; this is the last 1 in the skipped count.
    out << "2026-12-31T10:11:13.000+01:00,uart,voltage,inf,V,false,\r\n";
    // A last row without a line end must still be read.
    out << "2026-12-31T10:11:14.000+01:00,uart,current,-2.5e-3,mA,false,";  // no line end
  }
  std::vector<ImportedRow> rows;
  const auto read = read_readings_file(path.string(), [&](ImportedRow&& r) { rows.push_back(r); });
  // Removed before the first ASSERT, which could end the test and leave the file behind.
  fs::remove(path);
  ASSERT_TRUE(read.ok()) << read.error();
  const ImportReport& report = read.value();
  EXPECT_EQ(report.rows, 3u);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].time, "2026-12-31T10:11:12.131+01:00");
  EXPECT_EQ(rows[0].reading, (SessionReading{1798708272131, "voltage", 3.3, "V", false}));
  EXPECT_EQ(rows[1].link, "ble");
  EXPECT_EQ(rows[1].reading,
            (SessionReading{1798708272132, "resistance", std::nullopt, "Ohm", true}));
  EXPECT_EQ(rows[2].reading.value, -2.5e-3);
  EXPECT_EQ(report.skipped_count, 8u + 30u + 1u);
  ASSERT_EQ(report.skipped.size(), kMaxSkippedLines);
  const std::vector<std::pair<std::uint64_t, std::string>> first = {
      {4, "the time is not ISO 8601 with an offset"},
      {5, "the value is no number"},
      {6, "open is neither true nor false"},
      {7, "no mode"},
      {8, "expected 7 fields, found 6"},
      {9, "a quoted field is not closed"},
      {10, "not UTF-8 text"},
      {11, "longer than 64 KiB"},
      {13, "expected 7 fields, found 1"},
  };
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(report.skipped[i].line, first[i].first);
    EXPECT_EQ(report.skipped[i].reason, first[i].second);
  }
}

}  // namespace
}  // namespace lumerith
