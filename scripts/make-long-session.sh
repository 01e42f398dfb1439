#!/usr/bin/env bash
# Writes a readings file (the recording's CSV format) of one long session to standard output:
# a board's voltage over HOURS hours at RATE readings a second from START (Unix seconds, UTC),
# a battery that discharges from 4.2 V towards 3.3 V with a slow ripple, noise, a brief
# dropout of open readings every few hours and a spike now and then. The same arguments give
# the same file on any machine. Its count, least, greatest and mean value go to standard error.
#
#   scripts/make-long-session.sh [HOURS [RATE [START]]] > session.csv   (24, 1, 1798675200)
set -euo pipefail
hours="${1:-24}"
rate="${2:-1}"
start="${3:-1798675200}"
case "$hours$rate$start" in
*[!0-9]*) echo "usage: $0 [HOURS [RATE [START]]] (whole numbers)" >&2; exit 2 ;;
esac
[ "$rate" -ge 1 ] && [ "$rate" -le 1000 ] || { echo "$0: RATE is 1 to 1000" >&2; exit 2; }

exec awk -v hours="$hours" -v rate="$rate" -v start="$start" '
  # Park and Miller: every product stays within a double'"'"'s exact integers.
  function next_random() { seed = (seed * 16807) % 2147483647; return seed / 2147483647 }
  # Days since 1970-01-01 as a civil date (proleptic Gregorian).
  function civil(days,   z, era, doe, yoe, doy, mp) {
    z = days + 719468
    era = int(z / 146097)
    doe = z - era * 146097
    yoe = int((doe - int(doe / 1460) + int(doe / 36524) - int(doe / 146096)) / 365)
    doy = doe - (365 * yoe + int(yoe / 4) - int(yoe / 100))
    mp = int((5 * doy + 2) / 153)
    day = doy - int((153 * mp + 2) / 5) + 1
    month = mp < 10 ? mp + 3 : mp - 9
    year = yoe + era * 400 + (month <= 2)
  }
  BEGIN {
    seed = 20261231
    printf "time,link,mode,value,unit,open,raw\r\n"
    n = hours * 3600 * rate
    step = 1000 / rate
    count = 0; sum = 0; least = ""; most = ""
    for (i = 0; i < n; i++) {
      ms = start * 1000 + int(i * step)
      s = int(ms / 1000)
      civil(int(s / 86400))
      sec = s % 86400
      time = sprintf("%04d-%02d-%02dT%02d:%02d:%02d.%03d+00:00", year, month, day,
                     int(sec / 3600), int(sec % 3600 / 60), sec % 60, ms % 1000)
      f = i / n
      noise = next_random() - 0.5
      # Open for 20 s every 5 h; a spike about once in 20,000 readings.
      t = i / rate
      if (t % 18000 >= 9000 && t % 18000 < 9020) {
        printf "%s,uart,voltage,,V,true,V: OL\r\n", time
        continue
      }
      v = 3.3 + 0.9 * exp(-3 * f) - 0.08 * f + 0.015 * sin(t / 600) + 0.004 * noise
      if (next_random() < 0.00005) v += 0.35
      text = sprintf("%.4f", v)
      printf "%s,uart,voltage,%s,V,false,V: %s V\r\n", time, text, text
      value = text + 0
      count++; sum += value
      if (least == "" || value < least) least = value
      if (most == "" || value > most) most = value
    }
    printf "count %d min %.4f max %.4f mean %.6f\n", count, least, most, sum / count > "/dev/stderr"
  }'
