// Page benchmark: 100,000 `uart_rx` events with one parsed record each, delivered to the
// workbench page in headless Chromium one `onBackendEvent` call per event, as the host does.
// Prints the time until all are applied, the median handler cost per event and the cost of
// the per-frame DOM work, and checks that every counter is exact, the shown ones once the
// page's refresh after the last event is due. Then a paced stream at the
// host's top rate (46,080 events/s, delivered in batches about every millisecond) with the
// serial console and then the BLE log in view: animation frames, frames longer than 50 ms,
// the worst frame and how far delivery fell behind. Run: node bench/page/run.mjs
// (PAGE_BENCH_PAGE names another page to measure, for comparisons; PAGE_BENCH_BASELINE names
// a page whose paced streams run in the same run, before this page's, for a before/after.)
// The paced stream also counts how often the page's polite live region changed and the least
// time between two changes.
import { launchBrowser, openWorkbench } from '../../tests/page/support/page.mjs';

const EVENTS = Number(process.env.PAGE_BENCH_EVENTS || 100000);
const HOST_EVENTS = Number(process.env.PAGE_BENCH_HOST_EVENTS || 20000);
const STREAM_RATE = Number(process.env.PAGE_BENCH_STREAM_RATE || 46080);
const STREAM_SECONDS = Number(process.env.PAGE_BENCH_STREAM_SECONDS || 5);
const PAGE = process.env.PAGE_BENCH_PAGE || undefined;
const BASELINE = process.env.PAGE_BENCH_BASELINE || undefined;
const GOAL_US = 10;
const LONG_FRAME_MS = 50;
// While a flood lasts the page redraws its readout, statistics and terminals at most this
// often (ui/js/meter.js, ui/js/log_view.js), and a redraw that is due takes a frame or two:
// what it shows is compared once it matches, or that long and two frames after the last event.
const FLOOD_REFRESH_MS = 100;
const SETTLE_FRAMES = 2;

// The JSON texts the host would write, one per received line.
function eventTexts(count) {
  const texts = [];
  for (let i = 0; i < count; i++) {
    const open = i % 100 === 99;
    const value = 100 + ((i * 37) % 4900) + (i % 7) / 8;
    const raw = open ? 'R: OPEN' : `R: ${value.toFixed(2)} Ohm`;
    const bytes = Buffer.from(raw + '\r\n');
    const hex = [...bytes].map((b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');
    const two = (n) => String(n).padStart(2, '0');
    const timestamp = `12:${two(Math.floor(i / 60000) % 60)}:${two(Math.floor(i / 1000) % 60)}.${String(i % 1000).padStart(3, '0')}`;
    const record = open
      ? { mode: 'resistance', value: null, raw_value_str: 'OPEN', unit: 'Ohm', is_open: true, normalized: 1 }
      : {
          mode: 'resistance',
          value,
          raw_value_str: value.toFixed(2),
          unit: 'Ohm',
          is_open: false,
          normalized: Math.min(1, value / 5000),
        };
    texts.push(
      JSON.stringify({
        event: 'uart_rx',
        payload: { raw, hex, byte_len: bytes.length, timestamp, parsed: [record] },
      }),
    );
  }
  return texts;
}

function expectedCounts(texts) {
  let bytes = 0;
  let closed = 0;
  for (const t of texts) {
    const p = JSON.parse(t).payload;
    bytes += p.byte_len;
    if (!p.parsed[0].is_open) closed += 1;
  }
  return { bytes, closed, rows: texts.length };
}

// What the page should show once the events with these counts have been applied.
function shownWanted(expected, lastRaw) {
  return {
    rxBytesShown: String(expected.bytes),
    statCountShown: String(expected.closed),
    rowsShown: Math.min(300, expected.rows),
    lastRow: 'UART <= ' + lastRaw,
  };
}

// Counters as the page holds them (read through its test surface) and shows them, read
// once what it shows is `want`, else FLOOD_REFRESH_MS and SETTLE_FRAMES frames after
// `since` (the page's clock at the last event). Each reading is taken after a frame's
// work and paint, so a frame's redraw counts in that frame.
async function settledCounters(page, want, since) {
  return page.evaluate(
    ([wanted, lastEventAt, refreshMs, settleFrames]) =>
      new Promise((resolve) => {
        const read = () => {
          const state = window.__workbenchTest.state();
          const terminal = document.getElementById('uartTerminal');
          return {
            rxBytes: state.uartRxBytes,
            rxBytesShown: document.getElementById('uartRxBytes').textContent,
            statCount: state.statCount,
            statCountShown: document.getElementById('statCount').textContent,
            logTotal: state.uartRows,
            rowsShown: terminal.childElementCount,
            lastRow: terminal.lastElementChild ? terminal.lastElementChild.querySelector('.log-msg').textContent : '',
          };
        };
        const channel = new MessageChannel();
        let framesPast = 0;
        let looks = 0;
        const look = () => {
          const counters = read();
          const waitedMs = performance.now() - lastEventAt;
          const settled = Object.keys(wanted).every((k) => counters[k] === wanted[k]);
          looks += 1;
          if (settled || (waitedMs >= refreshMs && ++framesPast > settleFrames)) {
            resolve({ counters, settled, waitedMs, looks });
            return;
          }
          requestAnimationFrame(() => channel.port2.postMessage(0));
        };
        channel.port1.onmessage = look;
        look();
      }),
    [want, since, FLOOD_REFRESH_MS, SETTLE_FRAMES],
  );
}

function check(label, got, want, failNote = '') {
  const ok = got === want;
  console.log(`  ${ok ? 'ok  ' : 'FAIL'} ${label}: ${got}${ok ? '' : ` (expected ${want}${failNote})`}`);
  return ok;
}

// Checks what the page holds and, as `settledCounters` read it, what it shows.
function checkAll({ counters, settled, waitedMs, looks }, expected, lastRaw) {
  const want = shownWanted(expected, lastRaw);
  const waited = `${waitedMs.toFixed(0)} ms after the last event`;
  const late = `; read ${waited}`;
  if (!settled) {
    console.log(`  shown values not settled ${waited} (waited for ${FLOOD_REFRESH_MS} ms and ${SETTLE_FRAMES} frames)`);
  } else if (looks === 1) {
    console.log(`  shown values as expected at the first look, ${waited}`);
  } else {
    console.log(`  shown values settled ${waited}`);
  }
  return [
    check('rx bytes', counters.rxBytes, expected.bytes),
    check('rx bytes shown', counters.rxBytesShown, want.rxBytesShown, late),
    check('statistics count', counters.statCount, expected.closed),
    check('statistics count shown', counters.statCountShown, want.statCountShown, late),
    check('log total', counters.logTotal, expected.rows),
    check('rows in the terminal', counters.rowsShown, want.rowsShown, late),
    check('newest row', counters.lastRow, want.lastRow, late),
  ].every(Boolean);
}

// A fresh page with the serial console shown and empty, so counters start at 0.
async function freshPage(browser, file = PAGE) {
  const w = await openWorkbench(browser, { file, width: 1600, height: 900 });
  await w.page.evaluate(() => {
    const { actions } = window.__workbenchTest;
    actions.switchConsoleTab('uart');
    actions.clearActiveLog();
  });
  await w.nextFrame();
  return w;
}

// In-page delivery: one onBackendEvent call per event on a fresh object, timed in blocks
// of 1,000 (performance.now is too coarse for a single call), yielding to the event loop
// after each block so animation frames run as they would between host deliveries.
async function runInPage(browser, texts, want) {
  const w = await freshPage(browser);
  await w.page.evaluate((all) => {
    window.__benchTexts = all;
  }, texts);
  const result = await w.page.evaluate(async () => {
    const texts = window.__benchTexts;
    // The page's frame work is all it asks animation frames for, so timing each
    // frame callback it hands over times that work.
    const frameCosts = [];
    const original = window.requestAnimationFrame;
    const raf = original.bind(window);
    window.requestAnimationFrame = (callback) =>
      raf((time) => {
        const t0 = performance.now();
        callback(time);
        frameCosts.push(performance.now() - t0);
      });
    // A message-channel turn is a fresh task without the clamping of nested timers.
    const channel = new MessageChannel();
    const yieldTask = () =>
      new Promise((resolve) => {
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(0);
      });
    // Objects made ahead, as the host's script literal would be, so parsing is not timed.
    const events = texts.map((t) => JSON.parse(t));
    const blockCosts = [];
    let handlerMs = 0;
    const started = performance.now();
    for (let i = 0; i < events.length; i += 1000) {
      const end = Math.min(events.length, i + 1000);
      const t0 = performance.now();
      for (let k = i; k < end; k++) window.onBackendEvent(events[k]);
      const spent = performance.now() - t0;
      handlerMs += spent;
      blockCosts.push(spent / (end - i));
      await yieldTask();
    }
    const delivered = performance.now();
    await new Promise((r) => raf(() => raf(r)));
    const painted = performance.now();
    window.requestAnimationFrame = original;
    const sorted = (xs) => xs.slice().sort((a, b) => a - b);
    const at = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(q * xs.length))];
    const blocks = sorted(blockCosts);
    const frames = sorted(frameCosts);
    return {
      lastEventAt: delivered,
      deliverMs: delivered - started,
      appliedMs: painted - started,
      medianUs: at(blocks, 0.5) * 1000,
      p90Us: at(blocks, 0.9) * 1000,
      meanUs: (handlerMs / events.length) * 1000,
      frames: frames.length,
      frameMedianMs: frames.length ? at(frames, 0.5) : 0,
      frameMaxMs: frames.length ? frames[frames.length - 1] : 0,
    };
  });
  const counters = await settledCounters(w.page, want, result.lastEventAt);
  await w.close();
  return { result, counters };
}

// Host-like delivery: each event is its own script evaluation of the host's exact text,
// so compiling the literal is included. Sent without waiting, as the host does; the last
// evaluation also notes when it ran.
async function runAsHost(browser, texts, want) {
  const w = await freshPage(browser);
  const session = await w.page.context().newCDPSession(w.page);
  const started = Date.now();
  const pending = texts.map((t, i) =>
    session.send('Runtime.evaluate', {
      expression:
        'window.onBackendEvent && window.onBackendEvent(' +
        t +
        ');' +
        (i === texts.length - 1 ? ' window.__benchLastEventAt = performance.now();' : ''),
      returnByValue: true,
    }),
  );
  await Promise.all(pending);
  await w.nextFrame();
  const appliedMs = Date.now() - started;
  const since = await w.page.evaluate(() => window.__benchLastEventAt);
  const counters = await settledCounters(w.page, want, since);
  await session.detach();
  await w.close();
  return { appliedMs, counters };
}

function streamValue(i) {
  return 3 + (i % 50) / 100;
}

function lastStreamRaw(events) {
  return 'V: ' + streamValue(events - 1).toFixed(2) + ' V #' + (events - 1);
}

// Paced delivery: every due event is handed over in a batch about once a millisecond (the
// host joins the events that arrive meanwhile, and hands them over at most every 8 ms while
// a stream runs), while animation frames are timed.
async function runPaced(browser, view, want, file = PAGE) {
  const w = await freshPage(browser, file);
  await w.page.evaluate((v) => window.__workbenchTest.actions.switchConsoleTab(v), view);
  await w.nextFrame();
  const result = await w.page.evaluate(
    ([rate, seconds, longMs]) =>
      new Promise((resolve) => {
        const total = Math.round(rate * seconds);
        const make = (i) => ({
          event: 'uart_rx',
          payload: {
            raw: 'V: ' + (3 + (i % 50) / 100).toFixed(2) + ' V #' + i,
            hex: '56 0A',
            byte_len: 2,
            timestamp: '12:00:00.000',
            parsed: [
              { mode: 'voltage', value: 3 + (i % 50) / 100, raw_value_str: (3 + (i % 50) / 100).toFixed(2), unit: 'V', is_open: false, normalized: 0.3 },
            ],
          },
        });
        const frames = [];
        let lastFrame = 0;
        let streaming = true;
        const region = document.getElementById('readingAnnouncer');
        const said = [];
        if (region) new MutationObserver(() => said.push(performance.now())).observe(region, { childList: true, characterData: true, subtree: true });
        const frame = (t) => {
          if (lastFrame) frames.push(t - lastFrame);
          lastFrame = t;
          if (streaming) requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
        let sent = 0;
        let handlerMs = 0;
        let worstLagMs = 0;
        const start = performance.now();
        const tick = () => {
          const now = performance.now();
          const due = Math.min(total, Math.floor(((now - start) * rate) / 1000));
          worstLagMs = Math.max(worstLagMs, ((due - sent) * 1000) / rate);
          const t0 = performance.now();
          while (sent < due) window.onBackendEvent(make(sent++));
          handlerMs += performance.now() - t0;
          if (sent < total) {
            setTimeout(tick, 1);
            return;
          }
          const lastEventAt = performance.now();
          streaming = false;
          const sorted = frames.slice().sort((a, b) => a - b);
          resolve({
            lastEventAt,
            events: total,
            seconds: (performance.now() - start) / 1000,
            frames: frames.length,
            longFrames: frames.filter((d) => d > longMs).length,
            worstFrameMs: sorted.length ? sorted[sorted.length - 1] : 0,
            medianFrameMs: sorted.length ? sorted[sorted.length >> 1] : 0,
            meanUs: (handlerMs / total) * 1000,
            worstLagMs,
            said: said.length,
            leastSaidGapMs: said.slice(1).reduce((least, t, i) => Math.min(least, t - said[i]), Infinity),
          });
        };
        setTimeout(tick, 1);
      }),
    [STREAM_RATE, STREAM_SECONDS, LONG_FRAME_MS],
  );
  // Once the stream stops the console settles on exactly the newest rows.
  result.settledMs = await w.page.evaluate(
    (last) =>
      new Promise((resolve) => {
        const t0 = performance.now();
        const check = () => {
          const row = document.getElementById('uartTerminal').lastElementChild;
          if (row && row.querySelector('.log-msg').textContent === 'UART <= ' + last) resolve(performance.now() - t0);
          else if (performance.now() - t0 > 10000) resolve(Infinity);
          else requestAnimationFrame(check);
        };
        check();
      }),
    lastStreamRaw(result.events),
  );
  const counters = await settledCounters(w.page, want, result.lastEventAt);
  await w.close();
  return { result, counters };
}

const browser = await launchBrowser();
let ok = true;
try {
  const texts = eventTexts(EVENTS);
  const expected = expectedCounts(texts);
  const lastRaw = JSON.parse(texts.at(-1)).payload.raw;

  console.log(`page benchmark: ${EVENTS} uart_rx events, one parsed record each`);
  const { result, counters } = await runInPage(browser, texts, shownWanted(expected, lastRaw));
  console.log(`  delivered in      ${result.deliverMs.toFixed(1)} ms (${((EVENTS / result.deliverMs) * 1000).toFixed(0)} events/s)`);
  console.log(`  all applied in    ${result.appliedMs.toFixed(1)} ms, last frame painted`);
  console.log(
    `  handler per event median ${result.medianUs.toFixed(2)} us, p90 ${result.p90Us.toFixed(2)} us, ` +
      `mean ${result.meanUs.toFixed(2)} us (goal: median <= ${GOAL_US} us)`,
  );
  console.log(
    `  frame work        ${result.frames} frames, median ${result.frameMedianMs.toFixed(2)} ms, ` +
      `max ${result.frameMaxMs.toFixed(2)} ms (DOM and canvas, before the browser paints)`,
  );
  ok = checkAll(counters, expected, lastRaw) && ok;
  ok = check('median within goal', result.medianUs <= GOAL_US, true) && ok;

  if (HOST_EVENTS > 0) {
    const hostTexts = texts.slice(0, HOST_EVENTS);
    const hostExpected = expectedCounts(hostTexts);
    const hostLast = JSON.parse(hostTexts.at(-1)).payload.raw;
    console.log(`host-style delivery: ${HOST_EVENTS} events, one script evaluation each (over the DevTools protocol)`);
    const host = await runAsHost(browser, hostTexts, shownWanted(hostExpected, hostLast));
    console.log(`  all applied in    ${host.appliedMs} ms (${((HOST_EVENTS / host.appliedMs) * 1000).toFixed(0)} events/s, protocol round trips included)`);
    ok = checkAll(host.counters, hostExpected, hostLast) && ok;
  }

  const pages = BASELINE ? [['baseline', BASELINE], ['this page', PAGE]] : [['', PAGE]];
  for (const [name, file] of STREAM_SECONDS > 0 ? pages : []) {
    for (const [view, label] of [['uart', 'serial console'], ['ble', 'BLE log']]) {
      const which = name ? ` (${name})` : '';
      console.log(`paced stream: ${STREAM_RATE} uart_rx events/s for ${STREAM_SECONDS} s, ${label} in view${which}`);
      const events = Math.round(STREAM_RATE * STREAM_SECONDS);
      const expected = { bytes: 2 * events, closed: events, rows: events };
      const { result: r, counters } = await runPaced(browser, view, shownWanted(expected, lastStreamRaw(events)), file);
      console.log(
        `  frames            ${r.frames} in ${r.seconds.toFixed(1)} s, median ${r.medianFrameMs.toFixed(1)} ms, ` +
          `longer than ${LONG_FRAME_MS} ms: ${r.longFrames}, worst ${r.worstFrameMs.toFixed(0)} ms`,
      );
      console.log(
        `  handler per event mean ${r.meanUs.toFixed(2)} us, delivery at most ${r.worstLagMs.toFixed(1)} ms behind, ` +
          `console settled ${r.settledMs.toFixed(0)} ms after the last event`,
      );
      if (r.said > 0) {
        console.log(`  live region       ${r.said} readings said, at least ${r.leastSaidGapMs.toFixed(0)} ms apart (goal: >= 2000 ms)`);
        ok = check('readings said at most every 2 s', r.leastSaidGapMs >= 2000 || r.said === 1, true) && ok;
      }
      ok = checkAll(counters, expected, lastStreamRaw(r.events)) && ok;
    }
  }
} finally {
  await browser.close();
}
if (ok) {
  console.log('page benchmark: every check passed');
} else {
  console.log('page benchmark: FAILED');
  process.exitCode = 1;
}
