// What a screen reader hears without looking: the dial named by its reading, a polite
// region that says the reading at a pace a listener can follow, and an assertive one
// for errors and links that end.
'use strict';

(window.workbenchModules ??= {}).createAnnouncer = function createAnnouncer({ dom, now = () => performance.now() }) {
  const { byId } = dom;

  // A reading read aloud takes about two seconds; a faster pace would only queue up
  // readings nobody hears to their end.
  const READING_PACE_MS = 2000;

  const MODE_NAMES = { resistance: 'Resistance', voltage: 'Voltage', current: 'Current', capacitance: 'Capacitance' };
  const UNIT_WORDS = { Ohm: 'ohms', V: 'volts', mA: 'milliamperes', nF: 'nanofarads' };
  const grouped = new Map();

  // "3621.56" as "3,621.56": the digits the board sent, grouped as they are spoken.
  function groupedNumber(text) {
    let out = grouped.get(text);
    if (out !== undefined) return out;
    const match = /^(-?)(\d+)(\.\d+)?$/.exec(text.trim());
    out = match ? match[1] + match[2].replace(/\B(?=(\d{3})+(?!\d))/g, ',') + (match[3] || '') : text.trim();
    if (grouped.size > 512) grouped.clear();
    grouped.set(text, out);
    return out;
  }

  // "Resistance 3,621.56 ohms, 70.7 % of full scale"; a reading yet to come or lost says so.
  function describeReading({ mode, value, unit, open, fraction, noSignal }) {
    const name = MODE_NAMES[mode] || 'Reading';
    let text;
    if (value === null) text = name + ', no reading';
    else if (open) text = name + ' open, over range';
    else text = name + ' ' + groupedNumber(value) + ' ' + (UNIT_WORDS[unit] || unit);
    if (value !== null) text += ', ' + (Math.min(1, Math.max(0, fraction)) * 100).toFixed(1) + ' % of full scale';
    return noSignal ? text + ', no signal' : text;
  }

  let dialName = '';
  let spoken = '';
  let waiting = '';
  let lastSpokenAt = -Infinity;
  let timer = null;

  function speak() {
    // A timer may fire a fraction of a millisecond before its time on the page's clock.
    const early = lastSpokenAt + READING_PACE_MS - now();
    if (early > 0) {
      timer = setTimeout(speak, early);
      return;
    }
    timer = null;
    if (waiting === spoken) return;
    spoken = waiting;
    lastSpokenAt = now();
    const region = byId('readingAnnouncer');
    if (region) region.textContent = spoken;
  }

  // Called whenever the meter shows a reading; the region changes at most once per pace,
  // and then to the newest reading.
  function showReading(reading) {
    const text = describeReading(reading);
    if (text !== dialName) {
      dialName = text;
      byId('gaugeDial')?.setAttribute('aria-label', text);
    }
    if (reading.value === null) return;
    waiting = text;
    if (timer !== null || waiting === spoken) return;
    timer = setTimeout(speak, Math.max(0, lastSpokenAt + READING_PACE_MS - now()));
  }

  // A link that came up, said politely at once; the next reading waits its pace after it.
  function notice(text) {
    const region = byId('readingAnnouncer');
    if (!region) return;
    spoken = text;
    lastSpokenAt = now();
    region.textContent = text;
  }

  // An error or an ended link, said at once. The same text twice in a row is said again.
  function alert(text) {
    const region = byId('alertAnnouncer');
    if (!region) return;
    region.textContent = region.textContent === text ? text + '\u00a0' : text;
  }

  return Object.freeze({ showReading, notice, alert, describeReading });
};
