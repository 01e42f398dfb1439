// The History view with the host played by the test: what it asks (history_query with its
// span, mode, session and points; one in flight, the newest view next; a few a second while
// following, never per reading), how it zooms, pans, follows and jumps, what it shows of an
// answer (statistics, crosshair, min–max bands), and the sessions list with its commands.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

const NOW = Date.parse('2026-12-31T12:00:00.000Z');
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

const historyQueries = async (wb) => (await wb.sent()).filter((c) => c.action === 'history_query');
const lastQuery = async (wb) => (await historyQueries(wb)).at(-1);
const view = async (wb) => (await wb.state()).historyView;

// The clock stands still at NOW for Date (the live end); timers and frames run.
async function openHistory(wb) {
  await wb.page.clock.setFixedTime(NOW);
  await wb.page.click('#btnHistory');
  await wb.nextFrame();
  await wb.nextFrame();
}

// An answer to `q`: `rows` as [t_ms, min, max, mean, count], statistics over them.
function answerOf(q, rows, { session = 11, unit = 'V', bucketMs = 0 } = {}) {
  const count = rows.reduce((n, r) => n + r[4], 0);
  const mean = rows.reduce((s, r) => s + r[3] * r[4], 0) / (count || 1);
  return {
    session,
    mode: q.mode,
    unit,
    from_ms: q.from_ms,
    to_ms: q.to_ms,
    bucket_ms: bucketMs,
    points: rows,
    stats: count
      ? { count, min: Math.min(...rows.map((r) => r[1])), max: Math.max(...rows.map((r) => r[2])), mean, stddev: 0.25 }
      : { count: 0, min: null, max: null, mean: null, stddev: null },
  };
}

// Rows spread evenly over the query's span, each standing for `count` readings.
function rowsFor(q, { n = 50, count = 1, value = (i) => 2 + Math.sin(i / 5), spread = 0 } = {}) {
  const rows = [];
  for (let i = 0; i < n; i++) {
    const t = Math.round(q.from_ms + ((i + 0.5) * (q.to_ms - q.from_ms)) / n);
    const v = value(i);
    rows.push([t, v - spread, v + spread, v, count]);
  }
  return rows;
}

async function answerLast(wb, options = {}, rowOptions = {}) {
  const q = await lastQuery(wb);
  await wb.send('history', answerOf(q, rowsFor(q, rowOptions), options));
  await wb.nextFrame();
  await wb.nextFrame();
  return q;
}

// Answers until no question is in flight, so that the last one asked is for the view now shown.
async function answerAll(wb) {
  for (let i = 0; i < 5 && (await view(wb)).inFlight !== null; i++) await answerLast(wb);
}

const plotBox = (wb) => wb.page.locator('#historyChart .u-over').boundingBox();

test('History opens over the work area, asks for the last 10 minutes of the mode shown, and closes again', async () => {
  await withPage(async (wb) => {
    await wb.page.click('.mode-tab[data-mode="voltage"]');
    await wb.clearSent();
    await openHistory(wb);
    const shown = await wb.page.evaluate(() => ({
      view: getComputedStyle(document.getElementById('historyView')).display,
      work: getComputedStyle(document.getElementById('workbenchBody')).display,
      pressed: document.getElementById('btnHistory').getAttribute('aria-pressed'),
    }));
    assert.deepEqual(shown, { view: 'grid', work: 'none', pressed: 'true' });
    const sent = await wb.sent();
    assert.deepEqual(sent.filter((c) => c.action === 'list_sessions'), [{ action: 'list_sessions' }]);
    const queries = sent.filter((c) => c.action === 'history_query');
    assert.equal(queries.length, 1);
    const [q] = queries;
    assert.deepEqual(Object.keys(q).sort(), ['action', 'from_ms', 'mode', 'points', 'to_ms']);
    assert.equal(q.mode, 'voltage');
    assert.equal(q.to_ms, NOW);
    assert.equal(q.from_ms, NOW - 10 * MINUTE);
    const width = await wb.page.evaluate(() => document.getElementById('historyWell').clientWidth);
    assert.ok(Math.abs(q.points - width) <= 80, `points ${q.points} for a chart ${width} px wide`);
    assert.equal((await view(wb)).live, true);

    await wb.page.keyboard.press('Escape');
    await wb.nextFrame();
    assert.equal(await wb.page.evaluate(() => getComputedStyle(document.getElementById('historyView')).display), 'none');
    assert.equal(await wb.page.locator('#trendCanvas').isVisible(), true);
    await wb.page.click('#btnHistory');
    assert.equal((await view(wb)).open, true);
    await wb.page.click('#btnHistoryClose');
    assert.equal((await view(wb)).open, false);
  });
});

test('points follow the chart’s device pixels and never pass 4,000', async () => {
  for (const [width, height, scale] of [[1280, 720, 2], [2560, 1440, 2]]) {
    await withPage(
      async (wb) => {
        await openHistory(wb);
        const q = await lastQuery(wb);
        const css = await wb.page.evaluate(() => document.getElementById('historyWell').clientWidth);
        const want = Math.min(4000, css * scale);
        assert.ok(Math.abs(q.points - want) <= 160 && q.points <= 4000, `${width}×${height}: ${q.points} points, want about ${want}`);
      },
      { width, height, scale },
    );
  }
});

test('one query in flight: views asked for meanwhile wait, and only the newest is asked next', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    const box = await plotBox(wb);
    await wb.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 3; i++) await wb.page.mouse.wheel(0, -100);
    await wb.page.keyboard.press('ArrowLeft');
    assert.equal((await historyQueries(wb)).length, 1, 'nothing more while the first is unanswered');
    const { fromMs, toMs } = await view(wb);

    await answerLast(wb);
    const queries = await historyQueries(wb);
    assert.equal(queries.length, 2);
    assert.deepEqual([queries[1].from_ms, queries[1].to_ms], [Math.round(fromMs), Math.round(toMs)]);
    await answerLast(wb);
    assert.equal((await historyQueries(wb)).length, 2, 'nothing waits once the newest is answered');
    assert.deepEqual((await view(wb)).inFlight, null);
  });
});

test('while following, readings ask again a few times a second, never per reading; closed, never', async () => {
  await withPage(async (wb) => {
    const stream = (ms) =>
      wb.page.evaluate(async (duration) => {
        const reading = { mode: 'resistance', value: 100, raw_value_str: '100', unit: 'Ohm', is_open: false, normalized: 0.1 };
        const end = performance.now() + duration;
        let readings = 0;
        let answered = 0;
        while (performance.now() < end) {
          for (let i = 0; i < 20; i++, readings++) {
            window.onBackendEvent({ event: 'ble_frame', payload: { raw: 'R: 100', timestamp: 't', parsed: [reading] } });
          }
          // The host answers each question at once.
          const asked = window.__sent.filter((c) => c.action === 'history_query');
          for (; answered < asked.length; answered++) {
            const q = asked[answered];
            window.onBackendEvent({
              event: 'history',
              payload: { session: 1, mode: q.mode, unit: 'Ohm', from_ms: q.from_ms, to_ms: q.to_ms, bucket_ms: 0, points: [], stats: { count: 0 } },
            });
          }
          await new Promise((r) => setTimeout(r, 5));
        }
        return readings;
      }, ms);

    await wb.clearSent();
    assert.ok((await stream(300)) > 200);
    assert.equal((await historyQueries(wb)).length, 0, 'the closed view asks nothing');

    await openHistory(wb);
    await answerLast(wb);
    await wb.clearSent();
    const readings = await stream(1000);
    const asked = (await historyQueries(wb)).length;
    assert.ok(readings >= 1000, `${readings} readings`);
    assert.ok(asked >= 2 && asked <= 6, `${asked} queries for ${readings} readings in 1 s`);
  });
});

describe('zoom, pan, live and jumps', () => {
  test('the wheel zooms around the time under the pointer and leaves the live end', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await answerLast(wb);
      const box = await plotBox(wb);
      const share = 0.25;
      const before = await view(wb);
      const anchor = before.fromMs + share * before.spanMs;
      await wb.page.mouse.move(box.x + share * box.width, box.y + box.height / 2);
      await wb.page.mouse.wheel(0, -100);
      const zoomedIn = await view(wb);
      assert.ok(Math.abs(zoomedIn.spanMs - before.spanMs / 1.25) < 1, `span ${zoomedIn.spanMs}`);
      assert.ok(Math.abs(zoomedIn.fromMs + share * zoomedIn.spanMs - anchor) < before.spanMs / box.width, 'the time under the pointer stays');
      assert.equal(zoomedIn.live, false);
      assert.equal(await wb.page.locator('#btnHistoryLive').getAttribute('aria-pressed'), 'false');
      await wb.page.mouse.wheel(0, 100);
      assert.ok(Math.abs((await view(wb)).spanMs - before.spanMs) < 1);
    });
  });

  test('+ and − zoom about the live end and go on following; the buttons do the same', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await wb.page.focus('#historyWell');
      await wb.page.keyboard.press('+');
      let v = await view(wb);
      assert.deepEqual([v.spanMs, v.toMs, v.live], [(10 * MINUTE) / 1.5, NOW, true]);
      await wb.page.keyboard.press('-');
      await wb.page.click('#btnHistoryZoomOut');
      v = await view(wb);
      assert.deepEqual([v.spanMs, v.toMs, v.live], [15 * MINUTE, NOW, true]);
      await wb.page.click('#btnHistoryZoomIn');
      assert.equal((await view(wb)).spanMs, 10 * MINUTE);
    });
  });

  test('dragging and the arrows pan; reaching the present, or Live, follows again', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await answerLast(wb);
      const box = await plotBox(wb);
      const y = box.y + box.height / 2;
      await wb.page.mouse.move(box.x + box.width * 0.3, y);
      await wb.page.mouse.down();
      await wb.page.mouse.move(box.x + box.width * 0.3 + 100, y, { steps: 5 });
      await wb.page.mouse.up();
      let v = await view(wb);
      const msPerPx = (10 * MINUTE) / box.width;
      assert.ok(Math.abs(v.toMs - (NOW - 100 * msPerPx)) < 2 * msPerPx, `dragged to ${NOW - v.toMs} ms before now`);
      assert.equal(v.live, false);
      assert.equal(v.spanMs, 10 * MINUTE);

      await wb.page.focus('#historyWell');
      const end = v.toMs;
      await wb.page.keyboard.press('ArrowLeft');
      assert.equal((await view(wb)).toMs, end - MINUTE);
      for (let i = 0; i < 3; i++) await wb.page.keyboard.press('ArrowRight');
      v = await view(wb);
      assert.deepEqual([v.toMs, v.live], [NOW, true], 'a pan past the present follows it');

      await wb.page.keyboard.press('ArrowLeft');
      assert.equal((await view(wb)).live, false);
      await wb.page.click('#btnHistoryLive');
      v = await view(wb);
      assert.deepEqual([v.toMs, v.live], [NOW, true]);
      await answerAll(wb);
      assert.equal((await lastQuery(wb)).to_ms, NOW);
    });
  });

  test('Home goes to the live session’s start, End back to following; presets keep the end', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await wb.send('sessions', [
        { id: 11, link: 'ble', device: 'Tarvoni KX-R9', started_at: new Date(NOW - 2 * HOUR).toISOString(), ended_at: null, readings: 7200, modes: ['resistance'] },
      ]);
      await answerLast(wb, { session: 11 });
      await wb.page.focus('#historyWell');
      await wb.page.keyboard.press('Home');
      let v = await view(wb);
      assert.deepEqual([v.fromMs, v.live], [NOW - 2 * HOUR, false]);
      await wb.page.keyboard.press('End');
      v = await view(wb);
      assert.deepEqual([v.toMs, v.live], [NOW, true]);

      const cases = [
        ['1 min', MINUTE],
        ['1 h', HOUR],
        ['All', 2 * HOUR],
        ['10 min', 10 * MINUTE],
      ];
      for (const [caption, span] of cases) {
        await wb.page.click(`.history-span:text-is("${caption}")`);
        v = await view(wb);
        assert.deepEqual([v.spanMs, v.toMs, v.live], [span, NOW, true], caption);
        const active = await wb.page.$$eval('.history-span.active', (buttons) => buttons.map((b) => b.innerText));
        assert.deepEqual(active, caption === 'All' ? [] : [caption], caption);
      }
    });
  });
});

// Under a stream, text changed in the frame after the chart's held the chart's paint back.
test('an answer draws the chart in a frame of its own and the texts beside it two frames later', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    const q = await lastQuery(wb);
    const frames = await wb.page.evaluate(
      (answer) =>
        new Promise((resolve) => {
          window.onBackendEvent({ event: 'history', payload: answer });
          const seen = [];
          const look = () =>
            requestAnimationFrame(() => {
              seen.push([document.getElementById('historyEmpty').hidden, document.getElementById('historyBucketText').textContent, document.getElementById('historyStatCount').textContent]);
              if (seen.length < 4) look();
              else resolve(seen);
            });
          look();
        }),
      answerOf(q, rowsFor(q, { n: 40, count: 50 }), { bucketMs: 15000 }),
    );
    assert.deepEqual(frames, [
      [true, '', '0'],
      [true, '', '0'],
      [true, 'each point: 15 s', '2,000'],
      [true, 'each point: 15 s', '2,000'],
    ]);
  });
});

test('an answer shows its statistics, the crosshair its time and value, and many readings a band', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    const q = await lastQuery(wb);
    const rows = rowsFor(q, { n: 40, count: 50, value: () => 2, spread: 1 });
    await wb.send('history', { ...answerOf(q, rows, { bucketMs: 15000 }), stats: { count: 2000, min: 1, max: 3, mean: 2, stddev: 0.5773503 } });
    await wb.nextFrame();
    await wb.nextFrame();
    const stats = {};
    for (const id of ['Count', 'Min', 'Max', 'Mean', 'Stddev']) stats[id] = await wb.text('#historyStat' + id);
    assert.deepEqual(stats, { Count: '2,000', Min: '1', Max: '3', Mean: '2', Stddev: '0.57735' });
    assert.deepEqual(await wb.page.$$eval('.stat-unit', (units) => units.map((u) => u.textContent)), ['V', 'V', 'V', 'V']);
    assert.equal(await wb.text('#historyBucketText'), 'each point: 15 s');
    assert.equal(await wb.page.locator('#historyEmpty').isVisible(), false);

    const box = await plotBox(wb);
    await wb.page.mouse.move(box.x + box.width * 0.55, box.y + box.height / 2);
    await wb.nextFrame();
    const cursor = await wb.text('#historyCursorText');
    const middle = new Date(NOW - 4.5 * MINUTE);
    const clock = [middle.getHours(), middle.getMinutes()].map((n) => String(n).padStart(2, '0')).join(':');
    assert.match(cursor, new RegExp('^' + clock + ':\\d\\d\\.\\d{3} · 2 V \\(1 … 3, 50 readings\\)$'));

    // Blue pixels across the plot's middle column: a band fills it from min to max, a line
    // without one crosses it in a few pixels.
    const bluePixels = () =>
      wb.page.evaluate(() => {
        const canvas = document.querySelector('#historyChart canvas');
        const over = document.querySelector('#historyChart .u-over');
        const ratio = canvas.width / canvas.clientWidth;
        const x = Math.round((over.offsetLeft + over.clientWidth / 2 + 3) * ratio);
        const data = canvas.getContext('2d').getImageData(x, 0, 1, canvas.height).data;
        let blue = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i + 3] > 20 && data[i + 2] > data[i] + 40) blue++;
        return blue / ratio;
      });
    const banded = await bluePixels();
    await wb.send('history', answerOf(q, rowsFor(q, { n: 40, value: () => 2 })));
    await wb.nextFrame();
    await wb.nextFrame();
    const single = await bluePixels();
    assert.ok(banded > box.height * 0.5, `band: ${banded} px of ${box.height}`);
    assert.ok(single < 8, `line alone: ${single} px`);
    assert.match(await wb.text('#historyCursorText'), / · 2 V$/);
    assert.equal(await wb.text('#historyBucketText'), 'each reading');
  });
});

test('answers for another mode or session are left out, and a broken answer breaks nothing', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    const q = await lastQuery(wb);
    await wb.send('history', { ...answerOf(q, rowsFor(q)), mode: 'current', stats: { count: 99 } });
    await wb.nextFrame();
    await wb.nextFrame();
    assert.equal(await wb.text('#historyStatCount'), '0');
    const broken = [
      { points: 'none', stats: 'none', unit: { x: 1 } },
      { points: [[1], ['a', 1, 2, 3, 4], [q.from_ms, null, null, 2.5, null], null, [NaN, 1, 2, 3, 4]], stats: { count: 'many', min: '1' } },
      { points: null, stats: null, unit: null, bucket_ms: 'x' },
    ];
    for (const extra of broken) {
      await wb.send('history', { ...answerOf(q, []), ...extra });
      await wb.nextFrame();
    }
    assert.equal(await wb.text('#historyStatMin'), '---');
    await wb.send('history_error', 'The database is closed');
    await wb.nextFrame();
    assert.equal(await wb.text('#historyEmpty'), 'The database is closed');
    await wb.send('history', answerOf(q, []));
    await wb.nextFrame();
    await wb.nextFrame();
    assert.equal(await wb.text('#historyEmpty'), 'No readings of this mode in the span shown');
  });
});

describe('the sessions list', () => {
  const started = (h) => new Date(NOW - h * HOUR).toISOString();
  const list = [
    { id: 12, link: 'ble', device: 'Tarvoni KX-R9 (Demo Simulator)', started_at: started(0.5), ended_at: null, readings: 1800, modes: ['resistance'] },
    { id: 9, link: 'uart', device: '/dev/ttyUSB0', started_at: started(30), ended_at: started(6), readings: 864000, modes: ['current', 'voltage'] },
    { id: 4, link: 'ble', device: 'Tarvoni Bench', started_at: started(50), ended_at: started(49), readings: 1, modes: [] },
  ];

  test('shows date, link, device, duration and readings, newest first as the host lists them', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await wb.send('sessions', [...list, null, { link: 'no id' }, 'x']);
      assert.equal(await wb.text('#sessionCount'), '3');
      const rows = await wb.page.$$eval('.session-item', (items) =>
        items.map((row) => [...row.querySelectorAll('.session-line > *, .live-tag')].map((cell) => cell.firstChild.textContent).join(' | ')),
      );
      const local = (iso) => {
        const d = new Date(iso);
        const p = (n) => String(n).padStart(2, '0');
        return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
      };
      assert.deepEqual(rows, [
        `${local(list[0].started_at)} | LIVE | 0:30:00 | BLE · Tarvoni KX-R9 (Demo Simulator) | 1,800 readings`,
        `${local(list[1].started_at)} | 24:00:00 | UART · /dev/ttyUSB0 | 864,000 readings`,
        `${local(list[2].started_at)} | 1:00:00 | BLE · Tarvoni Bench | 1 reading`,
      ]);
      await wb.send('sessions', []);
      assert.match(await wb.text('#sessionList'), /No sessions kept yet/);
    });
  });

  test('opening a past session shows it whole in one of its modes; opening the live one follows', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await wb.send('sessions', list);
      await answerLast(wb, {}, { n: 10 });
      assert.equal(await wb.page.locator('#btnSessionOpen').isDisabled(), true);
      await wb.page.dblclick('.session-item >> nth=1');
      let q = await lastQuery(wb);
      assert.deepEqual(q, { action: 'history_query', session: 9, mode: 'current', from_ms: NOW - 30 * HOUR, to_ms: NOW - 6 * HOUR, points: q.points });
      let v = await view(wb);
      assert.deepEqual([v.session, v.live], [9, false]);
      assert.match(await wb.text('#historySessionText'), /^Session 9 · UART · \/dev\/ttyUSB0$/);
      // An answer about another session is not this one's.
      await wb.send('history', { ...answerOf(q, rowsFor(q)), session: 12 });
      await wb.nextFrame();
      await wb.nextFrame();
      assert.equal(await wb.text('#historyStatCount'), '10');
      await wb.send('history', answerOf(q, rowsFor(q), { session: 9 }));
      await wb.nextFrame();
      await wb.nextFrame();
      assert.equal(await wb.text('#historyStatCount'), '50');

      await wb.page.focus('#historyWell');
      await wb.page.keyboard.press('+');
      await wb.page.keyboard.press('Home');
      v = await view(wb);
      assert.equal(v.fromMs, NOW - 30 * HOUR);
      await wb.page.keyboard.press('End');
      v = await view(wb);
      assert.deepEqual([v.toMs, v.session], [NOW - 6 * HOUR, 9]);

      await wb.page.click('.session-item >> nth=0');
      await wb.page.click('#btnSessionOpen');
      v = await view(wb);
      assert.deepEqual([v.session, v.live, v.toMs], [null, true, NOW]);
      await wb.send('history', answerOf(q, []));
      q = await lastQuery(wb);
      assert.equal('session' in q, false);
    });
  });

  test('keys move the selection and open it; Export, Delete (pressed twice) and Import send their commands', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await wb.send('sessions', list);
      await wb.page.focus('#sessionListShell');
      await wb.page.keyboard.press('ArrowDown');
      await wb.page.keyboard.press('ArrowDown');
      assert.equal((await view(wb)).selectedSession, 9);
      await wb.clearSent();
      await wb.page.click('#btnSessionExport');
      await wb.page.click('#btnSessionDelete');
      assert.equal(await wb.text('#btnSessionDelete'), 'Confirm Delete');
      await wb.page.click('#btnSessionDelete');
      await wb.page.click('#btnSessionImport');
      assert.deepEqual(await wb.sent(), [
        { action: 'export_session', id: 9 },
        { action: 'delete_session', id: 9 },
        { action: 'import_recording' },
      ]);
      assert.equal(await wb.text('#btnSessionDelete'), 'Delete');
      // Arming one session and choosing another disarms.
      await wb.page.click('#btnSessionDelete');
      await wb.page.focus('#sessionListShell');
      await wb.page.keyboard.press('ArrowUp');
      await wb.page.click('#btnSessionDelete');
      assert.equal((await wb.sent()).filter((c) => c.action === 'delete_session').length, 1);
      assert.equal(await wb.text('#btnSessionDelete'), 'Confirm Delete');
      await wb.page.focus('#sessionListShell');
      await wb.page.keyboard.press('ArrowDown');
      await wb.page.keyboard.press('Enter');
      assert.equal((await view(wb)).session, 9, 'Enter opens the selection');
    });
  });

  test('the host’s reports show in the note and the BLE log; session changes refresh the shown list', async () => {
    await withPage(async (wb) => {
      await openHistory(wb);
      await wb.send('sessions', list);
      await wb.clearSent();
      const reports = [
        ['export_done', { path: '/home/u/s9.csv', rows: 864000 }, 'Exported 864,000 rows to /home/u/s9.csv', false],
        ['export_error', 'Cannot write /home/u/s9.csv: No space left on device', 'Cannot write /home/u/s9.csv: No space left on device', true],
        [
          'session_imported',
          { id: 13, rows: 86398, skipped: [{ line: 3, reason: 'not a number' }, { line: 9, reason: 'no mode' }] },
          'Imported 86,398 rows as session 13; skipped line 3: not a number; line 9: no mode',
          true,
        ],
        ['import_error', 'Not a recording: /tmp/a.fifo', 'Not a recording: /tmp/a.fifo', true],
      ];
      for (const [event, payload, text, isError] of reports) {
        await wb.send(event, payload);
        // The log shows its rows at the next frame.
        await wb.nextFrame();
        assert.equal(await wb.text('#historyNote'), text, event);
        assert.equal(await wb.page.locator('#historyNote').evaluate((el) => el.classList.contains('error')), isError, event);
        assert.match(await wb.page.locator('#logTerminal .log-entry').last().innerText(), new RegExp(text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')));
      }
      // The imported session is selected once the list names it.
      await wb.send('sessions', [{ id: 13, link: 'import', device: 'a.csv', started_at: started(3), ended_at: started(2), readings: 86398, modes: ['voltage'] }, ...list]);
      assert.equal((await view(wb)).selectedSession, 13);
      await wb.send('session_started', { id: 14, link: 'uart', device: '/dev/ttyUSB0', started_at: started(0) });
      await wb.send('session_ended', { id: 14, readings: 3 });
      assert.equal((await wb.sent()).filter((c) => c.action === 'list_sessions').length, 3, 'after the import and each change');
      await wb.page.keyboard.press('Escape');
      await wb.clearSent();
      await wb.send('session_started', { id: 15, link: 'ble', device: 'x', started_at: started(0) });
      assert.deepEqual(await wb.sent(), [], 'the closed view asks nothing');
    });
  });
});

test('the live session’s count follows its readings, asked again about once a second, never per reading', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    const live = { id: 12, link: 'simulator', device: 'Tarvoni KX-R9 (Demo Simulator)', started_at: new Date(NOW - 27_000).toISOString(), ended_at: null, readings: 24, modes: ['resistance'] };
    const ended = { ...live, id: 11, ended_at: new Date(NOW - 1000).toISOString() };
    const frame = { raw: 'R: 100', timestamp: 't', parsed: [{ mode: 'resistance', value: 100, raw_value_str: '100', unit: 'Ohm', is_open: false, normalized: 0.1 }] };
    // 25 readings over 2.5 s; the host answers each list at once, counting them.
    const stream = (listed) =>
      wb.page.evaluate(
        async ({ frame, listed }) => {
          let readings = listed.readings;
          let answered = 0;
          for (let i = 0; i < 25; i++) {
            readings++;
            window.onBackendEvent({ event: 'ble_frame', payload: frame });
            const asked = window.__sent.filter((c) => c.action === 'list_sessions').length;
            for (; answered < asked; answered++) window.onBackendEvent({ event: 'sessions', payload: [{ ...listed, readings }] });
            await new Promise((r) => setTimeout(r, 100));
          }
          await new Promise((r) => setTimeout(r, 1100));
          window.onBackendEvent({ event: 'sessions', payload: [{ ...listed, readings }] });
        },
        { frame, listed },
      );
    const lists = async () => (await wb.sent()).filter((c) => c.action === 'list_sessions').length;

    await wb.send('sessions', [live]);
    await wb.clearSent();
    await stream(live);
    const asked = await lists();
    assert.ok(asked >= 2 && asked <= 4, `${asked} lists for 25 readings in 2.5 s`);
    assert.equal(await wb.page.locator('.session-readings').first().innerText(), '49 readings');

    // Nothing live: nothing asked; the closed view asks nothing either.
    await wb.send('sessions', [ended]);
    await wb.clearSent();
    await stream(ended);
    assert.equal(await lists(), 0, 'no live session listed');
    await wb.send('sessions', [live]);
    await wb.page.keyboard.press('Escape');
    await wb.clearSent();
    await stream(live);
    assert.equal(await lists(), 0, 'the view is closed');
  });
});

test('store faults are BLE log rows, once while the text stays the same, and the History view’s note', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    const logRows = () => wb.page.$$eval('#logTerminal .log-entry', (rows) => rows.map((r) => r.innerText.replace(/^\[[^\]]*\]\s*/, '')));
    const before = (await logRows()).length;
    const full = 'History stopped: /home/u/.local/share/lumerith-workbench/sessions.sqlite3: database or disk is full (the disk is full)';
    const removed = 'History over its budget of 2048 MiB: removed session 3 (uart /dev/ttyUSB0, 2026-12-01T10:00:00.000+01:00, 1,200,000 readings)';
    const unopened = 'History is kept in memory only, until the program ends: /home/u/sessions.sqlite3: unable to open database file';
    const cases = [
      ['No history yet: no session has any readings', null, false],
      [unopened, 'ERR', true],
      [unopened, null, true],
      [full, 'ERR', true],
      [removed, 'SYS', false],
      [removed, null, false],
      [full, 'ERR', true],
      ['No session 9', null, true],
    ];
    const want = [];
    for (const [text, kind, isError] of cases) {
      await wb.send('history_error', text);
      await wb.nextFrame();
      if (kind) want.push(kind + text);
      assert.equal(await wb.text('#historyEmpty'), text);
      if (text.startsWith('No ')) continue; // nothing to show: the chart's alone
      assert.equal(await wb.text('#historyNote'), text);
      assert.equal(await wb.page.locator('#historyNote').evaluate((el) => el.classList.contains('error')), isError, text);
    }
    assert.deepEqual((await logRows()).slice(before), want);
    // An answer between two of the same text: the second is news again.
    await answerLast(wb);
    await wb.send('history_error', full);
    await wb.nextFrame();
    assert.deepEqual((await logRows()).slice(before + want.length), ['ERR' + full]);
  });
});

test('Export PNG hands the host the chart as strict base64 PNG, and shows where it was saved', async () => {
  await withPage(async (wb) => {
    await openHistory(wb);
    await answerLast(wb);
    await wb.clearSent();
    await wb.page.click('#btnHistoryPng');
    const sent = await wb.sent();
    assert.deepEqual(
      sent.map((c) => Object.keys(c).sort()),
      [['action', 'png']],
    );
    assert.equal(sent[0].action, 'save_chart_image');
    assert.match(sent[0].png, /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/);
    const bytes = Buffer.from(sent[0].png, 'base64');
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    // As wide as the chart's canvas in device pixels (the IHDR's width).
    const width = await wb.page.evaluate(() => document.querySelector('#historyChart canvas').width);
    assert.equal(bytes.readUInt32BE(16), width);
    assert.ok(bytes.length > 2000, `${bytes.length} bytes`);

    await wb.send('chart_saved', { path: '/home/u/lumerith-history-20261231-120000.png' });
    await wb.nextFrame();
    assert.equal(await wb.text('#historyNote'), 'Chart image saved to /home/u/lumerith-history-20261231-120000.png');
    assert.match(await wb.page.locator('#logTerminal .log-entry').last().innerText(), /SYS\s*Chart image saved to \/home\/u\//);
    await wb.send('export_error', 'Chart image not saved: /media/full/c.png: No space left on device (Error 28)');
    assert.equal(await wb.page.locator('#historyNote').evaluate((el) => el.classList.contains('error')), true);
  });
});

test('a chart whose image outgrows what the host takes is saved at its CSS pixels', async () => {
  await withPage(
    async (wb) => {
      await openHistory(wb);
      // A noisy band in every pixel column: about 2.8 MiB of PNG at 2 device pixels a pixel.
      let seed = 1;
      const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
      const q = await lastQuery(wb);
      const rows = rowsFor(q, { n: q.points, count: 100, value: (i) => 3 + Math.sin(i / 40) + random() / 2 });
      for (const row of rows) [row[1], row[2]] = [row[3] - random(), row[3] + random()];
      await wb.send('history', answerOf(q, rows, { bucketMs: 1000 }));
      await wb.nextFrame();
      await wb.nextFrame();
      await wb.clearSent();
      await wb.page.click('#btnHistoryPng');
      const [sent] = await wb.sent();
      assert.equal(sent?.action, 'save_chart_image');
      const bytes = Buffer.from(sent.png, 'base64');
      assert.ok(bytes.length <= 2 * 1024 * 1024, `${bytes.length} bytes`);
      const css = await wb.page.evaluate(() => Math.round(document.querySelector('#historyChart canvas').width / 2));
      assert.equal(bytes.readUInt32BE(16), css);
    },
    { width: 2560, height: 1440, scale: 2 },
  );
});
