// Recording readings and capturing console traffic: the Record and Capture buttons and
// the status bar follow the host's events, and pressing a button only asks the host.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

// Stops the page's clock: time then moves only when a test moves it, and `settle` runs the
// page's pending frames.
async function stopClock(wb) {
  await wb.page.clock.install();
  await wb.page.clock.pauseAt(Date.now() + 1000);
}
const settle = (wb) => wb.page.clock.runFor(34);

const CSV = '/home/user/Documents/lumerith-readings-20261231-101112.csv';
const CSV2 = '/media/stick/second run.csv';
const LOG = '/home/user/Documents/lumerith-console-20261231-101112.log';

const reading = (value) => ({ mode: 'voltage', value, raw_value_str: String(value), unit: 'V', is_open: false, normalized: 0.5 });
const frame = (n) => ({ raw: 'V: 3.30', timestamp: '10:11:12.131', parsed: Array.from({ length: n }, () => reading(3.3)) });
const serialLine = (n) => ({ raw: 'V: 3.30, V: 3.31', hex: '56', byte_len: 16, timestamp: '10:11:12.131', parsed: Array.from({ length: n }, () => reading(3.3)) });

// What the user sees of both files: the buttons' captions, looks and tooltips and the status
// bar's file names (null while hidden) with their tooltips.
const surfaces = (wb) =>
  wb.page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const file = (id) => (el(id).hidden ? null : [el(id).textContent, el(id).title]);
    return {
      record: [el('recordText').textContent, el('btnRecord').classList.contains('recording'), el('btnRecord').title],
      capture: [el('captureText').textContent, el('btnCapture').classList.contains('capturing'), el('btnCapture').title],
      rec: file('footerRecText'),
      cap: file('footerCapText'),
    };
  });

const lastRow = (wb) =>
  wb.page.evaluate(() => {
    const row = document.getElementById('logTerminal').lastElementChild;
    return [row.children[1].textContent, row.children[2].textContent];
  });

const IDLE_RECORD = ['Record', false, 'Record every reading to a CSV file'];
const IDLE_CAPTURE = ['Capture', false, 'Capture every row of both consoles to a text file'];
const recordingLook = (text) => [text, true, 'Stop recording and close the CSV file'];
const CAPTURING = ['Stop Capture', true, 'Stop capturing and close the text file'];

test('the buttons, the status bar and the log follow the recording and capture events', async () => {
  const REC_A = ['REC lumerith-readings-20261231-101112.csv', CSV];
  const REC_B = ['REC second run.csv', CSV2];
  const CAP_A = ['CAP lumerith-console-20261231-101112.log', LOG];
  const fullDisk = `Capture stopped: ${LOG}: No space left on device (Error 28)`;
  const removed = `Recording stopped: ${CSV2}: No such device (Error 19)`;
  const stopRec = (text, rec = REC_A) => ({ record: recordingLook(text), rec });
  // [events, or seconds to let pass; what differs from idle; the BLE log's last row or null]
  const steps = [
    // Readings before the start are not the file's.
    [[['ble_frame', frame(1)]], {}, null],
    [[['recording_started', { path: CSV }]], stopRec('Stop · 0 rows · 0:00'), ['SYS', 'Recording readings to ' + CSV]],
    // Every reading counts, a line of two readings twice, serial ones also while the BLE link
    // drives the meter; frames without readings count nothing.
    [
      [
        ['ble_connected', { name: 'Sim', address: 'AA' }],
        ['ble_frame', frame(1)],
        ['uart_rx', serialLine(2)],
        ['ble_frame', frame(0)],
        ['ble_frame', { raw: 'ERR', timestamp: 't' }],
        ['uart_rx', { raw: 'x', hex: '78', byte_len: 1, timestamp: 't', parsed: [] }],
      ],
      stopRec('Stop · 3 rows · 0:00'),
      null,
    ],
    [41, stopRec('Stop · 3 rows · 0:41'), null],
    [[['ble_frame', frame(1)]], stopRec('Stop · 4 rows · 0:41'), null],
    [1, stopRec('Stop · 4 rows · 0:42'), null],
    // Capture runs beside the recording and ends on its own.
    [[['capture_started', { path: LOG }]], { ...stopRec('Stop · 4 rows · 0:42'), capture: CAPTURING, cap: CAP_A }, ['SYS', 'Capturing console traffic to ' + LOG]],
    [[['capture_error', fullDisk]], { ...stopRec('Stop · 4 rows · 0:42'), capture: CAPTURING, cap: CAP_A }, ['ERR', fullDisk]],
    [[['capture_stopped', { path: LOG, rows: 1234 }]], stopRec('Stop · 4 rows · 0:42'), ['SYS', 'Captured 1,234 lines to ' + LOG]],
    // A second start names the new file and counts from zero.
    [[['recording_started', { path: CSV2 }]], stopRec('Stop · 0 rows · 0:00', REC_B), ['SYS', 'Recording readings to ' + CSV2]],
    [[['uart_rx', serialLine(2)]], stopRec('Stop · 2 rows · 0:00', REC_B), null],
    [[['recording_error', removed]], stopRec('Stop · 2 rows · 0:00', REC_B), ['ERR', removed]],
    [[['recording_stopped', { path: CSV2, rows: 2 }]], {}, ['SYS', 'Recorded 2 rows to ' + CSV2]],
    // Stopped, nothing ticks or counts any more, and the next start begins afresh.
    [5, {}, null],
    [[['ble_frame', frame(3)]], {}, null],
    [[['recording_started', { path: CSV }]], stopRec('Stop · 0 rows · 0:00'), null],
  ];
  await withPage(async (wb) => {
    await stopClock(wb);
    for (const [events, want, row] of steps) {
      const what = JSON.stringify(events);
      if (typeof events === 'number') await wb.page.clock.fastForward(events * 1000);
      else for (const [name, payload] of events) await wb.send(name, payload);
      await settle(wb);
      assert.deepEqual(await surfaces(wb), { record: IDLE_RECORD, capture: IDLE_CAPTURE, rec: null, cap: null, ...want }, what);
      if (row) assert.deepEqual(await lastRow(wb), row, what);
    }
  });
});

test('counts and times stay short as they grow', async () => {
  // [readings, seconds, caption]
  const cases = [
    [1, 0, 'Stop · 1 row · 0:00'],
    [99_999, 59, 'Stop · 99,999 rows · 0:59'],
    [100_000, 754, 'Stop · 100.0k rows · 12:34'],
    [999_999, 3599, 'Stop · 999.9k rows · 59:59'],
    [1_000_000, 3600, 'Stop · 1.00M rows · 1:00:00'],
    [12_345_678, 36_061, 'Stop · 12.3M rows · 10:01:01'],
    [123_456_789, 36_061, 'Stop · 123M rows · 10:01:01'],
  ];
  await withPage(async (wb) => {
    await stopClock(wb);
    // The BLE link is up, so the serial readings leave the meter alone.
    await wb.send('ble_connected', { name: 'Sim', address: 'AA' });
    for (const [readings, seconds, caption] of cases) {
      await wb.send('recording_started', { path: CSV });
      await wb.page.evaluate((n) => {
        const r = { mode: 'voltage', value: 1, raw_value_str: '1', unit: 'V', is_open: false, normalized: 0 };
        const batch = new Array(1_000_000).fill(r);
        for (let left = n; left > 0; left -= batch.length) {
          const parsed = left >= batch.length ? batch : batch.slice(0, left);
          window.onBackendEvent({ event: 'uart_rx', payload: { raw: 'V: 1', hex: '56', byte_len: 1, timestamp: 't', parsed } });
        }
      }, readings);
      await wb.page.clock.fastForward(seconds * 1000);
      await settle(wb);
      assert.equal(await wb.text('#recordText'), caption);
    }
  });
});

test('pressing a button asks the host and changes nothing itself', async () => {
  await withPage(async (wb) => {
    const press = async (selector) => {
      await wb.clearSent();
      await wb.page.click(selector);
      return [await wb.sent(), await surfaces(wb)];
    };
    const idle = { record: IDLE_RECORD, capture: IDLE_CAPTURE, rec: null, cap: null };
    // A cancelled save dialog brings no event: pressing again asks again.
    assert.deepEqual(await press('#btnRecord'), [[{ action: 'start_recording' }], idle]);
    assert.deepEqual(await press('#btnRecord'), [[{ action: 'start_recording' }], idle]);
    assert.deepEqual(await press('#btnCapture'), [[{ action: 'start_capture' }], idle]);

    await wb.send('recording_started', { path: CSV });
    await wb.send('capture_started', { path: LOG });
    await wb.nextFrame();
    const busy = await surfaces(wb);
    assert.deepEqual(await press('#btnRecord'), [[{ action: 'stop_recording' }], busy]);
    assert.deepEqual(await press('#btnCapture'), [[{ action: 'stop_capture' }], busy]);
  });
});

test('file names with markup, quotes and other separators show literally', async () => {
  // [path, name in the status bar]
  const cases = [
    ['/home/<b>u</b>/<img src=x onerror="window.__xss=1">&amp; \'q\'.csv', '<img src=x onerror="window.__xss=1">&amp; \'q\'.csv'],
    ['C:\\Users\\u\\Documents\\run <1>.log', 'run <1>.log'],
    ['/tmp/dir/', 'dir'],
  ];
  await withPage(async (wb) => {
    for (const [path, name] of cases) {
      await wb.send('recording_started', { path });
      await wb.send('capture_started', { path });
      const got = await surfaces(wb);
      assert.deepEqual([got.rec, got.cap], [[`REC ${name}`, path], [`CAP ${name}`, path]], path);
    }
    const injected = await wb.page.evaluate(() => ({ images: document.images.length, xss: window.__xss ?? null }));
    assert.deepEqual(injected, { images: 0, xss: null });
  });
});
