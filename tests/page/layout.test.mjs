// Layout: the two splitters with their limits, narrow-window layouts, the window
// information in the status bar and a sharp trend chart after size changes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

const rectOf = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, selector);

// Presses on the splitter's centre, moves to (x, y) and optionally releases there.
async function dragSplitter(page, selector, x, y, release = true) {
  const box = await page.locator(selector).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(x, y, { steps: 3 });
  if (release) await page.mouse.up();
}

const chartIsSharp = (page) =>
  page.evaluate(() => {
    const canvas = document.getElementById('trendCanvas');
    const well = canvas.parentElement;
    const ratio = window.devicePixelRatio || 1;
    return {
      backing: [canvas.width, canvas.height],
      want: [Math.floor(well.clientWidth * ratio), Math.floor(well.clientHeight * ratio)],
    };
  });

test('the column splitter sets the left pane within its limits', async () => {
  // [viewport width, pointer x, inline percentage, expected pane width in px]
  const cases = [
    [1600, 800, 50, 0.5 * 1584],
    [1600, 701, 43.81, 0.4381 * 1584],
    [1600, 0, 36, 0.36 * 1584],
    [1600, 1599, 66, 0.66 * 1584],
    [960, 0, 36, 340],
    [960, 959, 66, 944 - 348],
  ];
  for (const [width, x, inline, px] of cases) {
    await withPage(
      async (wb) => {
        await dragSplitter(wb.page, '#colSplitter', x, 300);
        const got = await wb.page.evaluate(() => document.getElementById('paneLeft').style.width);
        assert.equal(got, inline + '%', `${width}: x=${x}`);
        const pane = await rectOf(wb.page, '#paneLeft');
        assert.ok(Math.abs(pane.width - px) < 1, `${width}: x=${x}: ${pane.width} != ${px}`);
      },
      { width, height: 800 },
    );
  }
});

test('the row splitter sets the BLE layer within its limits', async () => {
  await withPage(
    async (wb) => {
      const pane = await rectOf(wb.page, '#paneRight');
      // [pointer y, inline height, expected layer height in px]
      const cases = [
        [pane.top + pane.height * 0.5, '50%', pane.height * 0.5],
        [0, '30%', Math.max(200, pane.height * 0.3)],
        [899, '68%', Math.min(pane.height - 195, pane.height * 0.68)],
      ];
      for (const [y, inline, px] of cases) {
        await dragSplitter(wb.page, '#rowSplitter', 1200, y);
        assert.equal(await wb.page.evaluate(() => document.getElementById('blePane').style.flexBasis), inline);
        const layer = await rectOf(wb.page, '#blePane');
        assert.ok(Math.abs(layer.height - px) < 1, `y=${y}: ${layer.height} != ${px}`);
        const tabs = await rectOf(wb.page, '#consoleTabView');
        assert.ok(tabs.height >= 185, `tab view ${tabs.height}`);
      }
    },
    { width: 1600, height: 900 },
  );
});

test('a drag marks its splitter and the cursor until the mouse is released', async () => {
  await withPage(async (wb) => {
    const state = () =>
      wb.page.evaluate(() => ({
        col: document.getElementById('colSplitter').classList.contains('dragging'),
        row: document.getElementById('rowSplitter').classList.contains('dragging'),
        cursor: document.body.style.cursor,
        under: getComputedStyle(document.getElementById('btnStartScan')).cursor,
        selection: String(window.getSelection()),
      }));
    await dragSplitter(wb.page, '#colSplitter', 900, 400, false);
    assert.deepEqual(await state(), { col: true, row: false, cursor: 'col-resize', under: 'col-resize', selection: '' });
    await wb.page.mouse.up();
    assert.deepEqual(await state(), { col: false, row: false, cursor: '', under: 'default', selection: '' });
    await dragSplitter(wb.page, '#rowSplitter', 1200, 500, false);
    assert.deepEqual((await state()).row, true);
    assert.equal((await state()).cursor, 'row-resize');
    await wb.page.mouse.up();
    assert.deepEqual(await state(), { col: false, row: false, cursor: '', under: 'default', selection: '' });
  });
});

test('moving the mouse without a drag changes nothing', async () => {
  await withPage(async (wb) => {
    await wb.page.mouse.move(200, 200);
    await wb.page.mouse.down();
    await wb.page.mouse.move(900, 300);
    await wb.page.mouse.up();
    const inline = await wb.page.evaluate(() => [
      document.getElementById('paneLeft').style.width,
      document.getElementById('blePane').style.flexBasis,
    ]);
    assert.deepEqual(inline, ['', '']);
  });
});

test('narrow windows stack the panes and ignore the dragged sizes until widened', async () => {
  await withPage(
    async (wb) => {
      await dragSplitter(wb.page, '#colSplitter', 640, 300);
      await dragSplitter(wb.page, '#rowSplitter', 1200, 400);
      const wide = { left: await rectOf(wb.page, '#paneLeft'), ble: await rectOf(wb.page, '#blePane') };

      await wb.page.setViewportSize({ width: 860, height: 900 });
      const narrow = await wb.page.evaluate(() => {
        const body = document.getElementById('workbenchBody');
        const width = (id) => document.getElementById(id).getBoundingClientRect().width;
        const px = (el, prop) => parseFloat(getComputedStyle(el)[prop]);
        return {
          left: width('paneLeft'),
          right: width('paneRight'),
          inner: body.clientWidth - px(body, 'paddingLeft') - px(body, 'paddingRight'),
          direction: getComputedStyle(body).flexDirection,
          scrolls: getComputedStyle(body).overflowY,
          splitters: ['colSplitter', 'rowSplitter'].map((id) => getComputedStyle(document.getElementById(id)).display),
          bleMin: getComputedStyle(document.getElementById('blePane')).minHeight,
          gaugeMin: getComputedStyle(document.getElementById('gaugeContainer')).minHeight,
          trendMin: getComputedStyle(document.querySelector('.trend-layer')).minHeight,
          trendMax: getComputedStyle(document.querySelector('.trend-layer')).maxHeight,
          tabsMin: getComputedStyle(document.getElementById('consoleTabView')).minHeight,
          rightGap: getComputedStyle(document.getElementById('paneRight')).rowGap,
          instrumentGrow: getComputedStyle(document.querySelector('.instrument-layer')).flexGrow,
          bleInline: document.getElementById('blePane').style.flexBasis,
          bleHeight: document.getElementById('blePane').getBoundingClientRect().height,
          bleContent: (() => {
            const el = document.getElementById('blePane');
            return el.scrollHeight;
          })(),
        };
      });
      assert.ok(Math.abs(narrow.left - narrow.inner) < 1 && Math.abs(narrow.right - narrow.inner) < 1, JSON.stringify(narrow));
      assert.deepEqual(
        [narrow.direction, narrow.scrolls, narrow.splitters, narrow.bleMin, narrow.gaugeMin, narrow.trendMin, narrow.trendMax],
        ['column', 'auto', ['none', 'none'], '240px', '250px', '125px', 'none'],
      );
      assert.deepEqual([narrow.tabsMin, narrow.rightGap, narrow.instrumentGrow], ['280px', '8px', '0']);
      assert.ok(Math.abs(narrow.bleHeight - Math.max(240, narrow.bleContent)) < 1.5, 'BLE layer follows its content');

      await wb.page.setViewportSize({ width: 1600, height: 900 });
      const again = { left: await rectOf(wb.page, '#paneLeft'), ble: await rectOf(wb.page, '#blePane') };
      assert.ok(Math.abs(again.left.width - wide.left.width) < 1);
      assert.ok(Math.abs(again.ble.height - wide.ble.height) < 1);
    },
    { width: 1600, height: 900 },
  );
});

test('the consoles keep their height however many rows they hold, in wide and narrow windows', async () => {
  for (const [width, height] of [[1600, 900], [860, 900]]) {
    await withPage(
      async (wb) => {
        const heights = () =>
          wb.page.evaluate(() => ['logTerminal', 'uartTerminal'].map((id) => document.getElementById(id).getBoundingClientRect().height));
        await wb.page.click('#tabBtnUart');
        const few = (await heights())[1];
        await wb.page.click('#tabBtnBle');
        const fewBle = (await heights())[0];
        await wb.page.evaluate(() => {
          for (let i = 0; i < 300; i++) {
            window.__workbenchTest.appendBleLog('RX', 'row ' + i, 't');
            window.__workbenchTest.appendUartLog('RX', 'row ' + i, '', 't');
          }
        });
        await wb.nextFrame();
        const manyBle = (await heights())[0];
        await wb.page.click('#tabBtnUart');
        await wb.nextFrame();
        const many = (await heights())[1];
        assert.deepEqual([manyBle, many], [fewBle, few], `${width}x${height}`);
      },
      { width, height },
    );
  }
});

test('below 1120 px the readout stacks and the telemetry bar uses two columns', async () => {
  // [viewport width, readout columns, telemetry columns]
  const cases = [
    [1200, 2, 4],
    [1120, 1, 2],
    [1000, 1, 2],
  ];
  for (const [width, readout, telemetry] of cases) {
    await withPage(
      async (wb) => {
        const got = await wb.page.evaluate(() =>
          ['.readout-strip', '.hw-telemetry-bar'].map(
            (s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length,
          ),
        );
        assert.deepEqual(got, [readout, telemetry], `width ${width}`);
      },
      { width, height: 800 },
    );
  }
});

test('window_info shows size and scale in the status bar', async () => {
  const cases = [
    [{ screen_width: 2560, screen_height: 1440, scale_factor: 1.25, win_width: 1280, win_height: 800, is_fullscreen: false }, '1280×800 • 125% DPI'],
    [{ screen_width: 1920, screen_height: 1080, scale_factor: 1.5, win_width: 1920, win_height: 1080, is_fullscreen: true }, '1920×1080 • 150% DPI'],
    [{ screen_width: 0, screen_height: 0, scale_factor: 1, win_width: 0, win_height: 0, is_fullscreen: false }, '0×0 • 100% DPI'],
    [{ win_width: 2099, win_height: 1209, scale_factor: 1.75 }, '2099×1209 • 175% DPI'],
  ];
  await withPage(async (wb) => {
    assert.equal(await wb.text('#resText'), 'Ready');
    for (const [payload, want] of cases) {
      await wb.send('window_info', payload);
      assert.equal(await wb.text('#resText'), want);
    }
    assert.deepEqual(await wb.sent(), [{ action: 'ui_ready' }]);
  });
});

test('the trend chart stays sharp through resizes, drags and scale changes', async () => {
  await withPage(async (wb) => {
    const cdp = await wb.page.context().newCDPSession(wb.page);
    const steps = [
      () => wb.page.setViewportSize({ width: 1300, height: 760 }),
      () => dragSplitter(wb.page, '#colSplitter', 500, 300),
      // A scale change reaches the page as window_info, without a resize.
      async () => {
        await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1300, height: 760, deviceScaleFactor: 2, mobile: false });
        await wb.send('window_info', { win_width: 2600, win_height: 1520, scale_factor: 2 });
      },
      () => wb.page.setViewportSize({ width: 880, height: 900 }),
    ];
    for (const [i, step] of steps.entries()) {
      await step();
      await wb.nextFrame();
      await wb.nextFrame();
      const { backing, want } = await chartIsSharp(wb.page);
      assert.deepEqual(backing, want, `step ${i}`);
    }
  });
});

// Every control and value a user needs, per console tab shown.
const CONTROLS = {
  always: [
    '.mode-tab', '#hwSubModeBtn', '#btnResetStats', '#btnDemoSim', '#btnRecord', '#bleStatusPill', '#uartHeaderPill',
    '#filterTarvoni', '#btnStartScan', '#btnStopScan', '#btnConnect', '#btnDisconnect', '#deviceListShell',
    '.rlk-tx-head .chip-btn', '#cmdInput', '#btnSendCmd', '#tabBtnBle', '#tabBtnUart', '#btnUartSettings',
    '#btnCapture', '#btnClearLog', '#readoutValue', '#readoutUnit', '.stat-grid > .stat-box', '.hw-metric-cell',
  ],
  ble: ['#logTerminal'],
  uart: [
    '#uartStatusBanner', '.byte-counter', '#uartShowHex', '#uartAutoScroll', '#btnUartInlineToggle',
    '#uartTerminal', '.uart-send-top .chip-btn', '#uartCmdInput', '#uartHexSend', '#uartLineEnding', '#btnUartSend',
  ],
};

// Both links up with long texts and many rows, as a busy session looks.
async function busySession(wb) {
  await wb.send('ble_scan_results', [
    { name: 'Tarvoni KX-R9 (Demo Simulator)', address: 'AA:BB:CC:11:22:33', raw_address: 1, rssi: -46, is_sim: true },
    { name: 'Tarvoni Bench Unit 2', address: 'AA:BB:CC:11:22:34', raw_address: 2, rssi: -71, is_sim: false },
  ]);
  await wb.send('ble_connected', { name: 'Tarvoni KX-R9 (Demo Simulator)', address: 'AA:BB:CC:11:22:33' });
  await wb.send('uart_connected', {
    port_name: '/dev/ttyUSB0', baud_rate: 921600, data_bits: 8, parity: 'even', stop_bits: '1.5',
    flow_control: 'xon_xoff', dtr: true, rts: true, parse_telemetry: true,
  });
  // Widest values: a full-scale reading for the statistics, then an open one for the cells.
  await wb.page.evaluate(() => {
    const reading = (value) => value === null
      ? { mode: 'resistance', value: null, raw_value_str: 'OPEN', unit: 'Ohm', is_open: true, normalized: 1 }
      : { mode: 'resistance', value, raw_value_str: value.toFixed(2), unit: 'Ohm', is_open: false, normalized: 0.3 };
    for (let i = 0; i < 400; i++) {
      const value = i === 399 ? null : i % 2 ? 4999.87 : 1484.71;
      window.onBackendEvent({ event: 'ble_frame', payload: { raw: 'R: ' + value, timestamp: '12:00:00.' + i, parsed: [reading(value)] } });
      window.onBackendEvent({ event: 'uart_rx', payload: { raw: 'R: 1484.71 Ohm', hex: '52', byte_len: 4096, timestamp: '12:00:00.' + i, parsed: [] } });
    }
  });
}

// Values that must show whole, however narrow their cell.
const VALUES = ['#readoutValue', '#statMin', '#statMax', '#statAvg', '#statCount', '.hw-metric-value', '#gaugePercent', '#hwStatusBadge', '#resText'];

// Problems of every control of `selectors`: outside the window, cut by a scrolling or
// clipping ancestor, covered at its centre or an edge, a console showing under three rows,
// or a value cut short.
function layoutProblems(page, selectors, values = VALUES) {
  return page.evaluate(([list, values]) => {
    const problems = [];
    const slack = 0.5;
    const within = (r, box) =>
      r.left >= box.left - slack && r.top >= box.top - slack && r.right <= box.right + slack && r.bottom <= box.bottom + slack;
    const viewport = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    for (const selector of list) {
      const found = [...document.querySelectorAll(selector)];
      if (found.length === 0) problems.push(`${selector}: missing`);
      found.forEach((el, k) => {
        const name = found.length > 1 ? `${selector}[${k}]` : selector;
        const r = el.getBoundingClientRect();
        if (!(r.width > 0 && r.height > 0)) return problems.push(`${name}: not shown`);
        if (!within(r, viewport)) return problems.push(`${name}: outside the window ${JSON.stringify(r)}`);
        for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
          const style = getComputedStyle(a);
          if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
          const box = a.getBoundingClientRect();
          const inner = {
            left: box.left + a.clientLeft,
            top: box.top + a.clientTop,
            right: box.left + a.clientLeft + a.clientWidth,
            bottom: box.top + a.clientTop + a.clientHeight,
          };
          if (!within(r, inner)) problems.push(`${name}: cut by ${a.id || a.className}`);
        }
        const inset = Math.min(2, r.width / 4, r.height / 4);
        const cx = r.left + r.width / 2;
        const cy = r.top + r.height / 2;
        const points = [[cx, cy], [r.left + inset, cy], [r.right - inset, cy], [cx, r.top + inset], [cx, r.bottom - inset]];
        for (const [x, y] of points) {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(hit === el || el.contains(hit))) {
            problems.push(`${name}: covered at (${x.toFixed(1)}, ${y.toFixed(1)}) by ${hit ? hit.id || hit.className : 'nothing'}`);
            break;
          }
        }
        if (values.includes(selector) && el.scrollWidth > el.clientWidth + 1) {
          problems.push(`${name}: "${el.textContent}" cut to ${el.clientWidth} px`);
        }
        if (el.classList.contains('log-terminal')) {
          const box = el.getBoundingClientRect();
          const whole = [...el.children].filter((row) => within(row.getBoundingClientRect(), box)).length;
          if (whole < 3) problems.push(`${name}: shows ${whole} whole rows`);
        }
      });
    }
    return problems;
  }, [selectors, values]);
}

describe('every control is in the window, uncut and on top', () => {
  // [width, height, device scale factor, row splitter drag (fraction of the window height) or null]
  const sizes = [
    [920, 620, 1, null],
    [920, 620, 2, null],
    [920, 620, 1, 0.05],
    [920, 620, 1, 0.95],
    [1024, 640, 1, null],
    [1280, 720, 1, null],
    [1366, 768, 1, null],
    [1920, 1080, 1, null],
    [2560, 1440, 1, null],
  ];
  for (const [width, height, scale, drag] of sizes) {
    const name = `${width} × ${height}` + (scale === 1 ? '' : ` at scale ${scale}`) + (drag === null ? '' : ` with the row splitter dragged to ${drag * 100}%`);
    test(name, async () => {
      await withPage(
        async (wb) => {
          await busySession(wb);
          if (drag !== null) {
            const box = await wb.page.locator('#rowSplitter').boundingBox();
            await dragSplitter(wb.page, '#rowSplitter', box.x + box.width / 2, height * drag);
          }
          for (const tab of ['ble', 'uart']) {
            await wb.page.click(tab === 'ble' ? '#tabBtnBle' : '#tabBtnUart');
            await wb.nextFrame();
            await wb.nextFrame();
            const problems = await layoutProblems(wb.page, [...CONTROLS.always, ...CONTROLS[tab], ...VALUES]);
            assert.deepEqual(problems, [], `${tab} console shown`);
          }
        },
        { width, height, scale },
      );
    });
  }
});

// A recording's widest caption, both file names and the version the build shows.
async function recordingSession(wb) {
  await wb.page.clock.install();
  await wb.page.clock.pauseAt(Date.now() + 1000);
  await wb.page.evaluate(() => {
    document.getElementById('appVersionText').textContent = 'v0.1.0';
    for (const id of ['appVersionText', 'appVersionSep']) document.getElementById(id).hidden = false;
  });
  await wb.send('recording_started', { path: '/home/user/Documents/lumerith-readings-20261231-101112.csv' });
  await wb.send('capture_started', { path: '/home/user/Documents/lumerith-console-20261231-101112.log' });
  await wb.page.evaluate(() => {
    const r = { mode: 'resistance', value: 1, raw_value_str: '1.00', unit: 'Ohm', is_open: false, normalized: 0 };
    const parsed = new Array(12345).fill(r);
    window.onBackendEvent({ event: 'uart_rx', payload: { raw: 'R: 1.00', hex: '52', byte_len: 7, timestamp: 't', parsed } });
  });
  await wb.page.clock.fastForward(754_000);
  await wb.page.clock.runFor(34);
  assert.equal(await wb.text('#recordText'), 'Stop · 12,345 rows · 12:34');
  await wb.page.clock.resume();
}

describe('while recording and capturing, every control is in the window, uncut and on top', () => {
  const files = ['#footerRecText', '#footerCapText', '#appVersionText'];
  const values = [...VALUES, '#recordText', '#appVersionText'];
  for (const [width, height] of [[920, 620], [1280, 720], [1920, 1080]]) {
    test(`${width} × ${height}`, async () => {
      await withPage(
        async (wb) => {
          await busySession(wb);
          await recordingSession(wb);
          for (const tab of ['ble', 'uart']) {
            await wb.page.click(tab === 'ble' ? '#tabBtnBle' : '#tabBtnUart');
            await wb.nextFrame();
            await wb.nextFrame();
            const problems = await layoutProblems(wb.page, [...CONTROLS.always, ...CONTROLS[tab], ...files, ...values], values);
            assert.deepEqual(problems, [], `${tab} console shown`);
          }
        },
        { width, height },
      );
    });
  }
});

// The History view open over a long session: its controls, its figures at their widest and
// the command bar, at the smallest window, a laptop's and a desktop's.
describe('with the History view open, every control is in the window, uncut and on top', () => {
  const controls = [
    '.mode-tab', '#hwSubModeBtn', '#btnResetStats', '#btnHistory', '#btnDemoSim', '#btnRecord', '#bleStatusPill',
    '#uartHeaderPill', '#btnHistoryClose', '#historyModeSelect', '.history-span', '#btnHistoryZoomOut',
    '#btnHistoryZoomIn', '#btnHistoryLive', '#btnHistoryPng', '#historyWell', '#sessionListShell', '#btnSessionOpen',
    '#btnSessionExport', '#btnSessionDelete', '#btnSessionImport',
  ];
  const figures = ['#historyStatCount', '#historyStatMin', '#historyStatMax', '#historyStatMean', '#historyStatStddev', '#resText'];
  for (const [width, height] of [[920, 620], [1280, 720], [1920, 1080]]) {
    test(`${width} × ${height}`, async () => {
      await withPage(
        async (wb) => {
          await busySession(wb);
          await wb.page.click('#btnHistory');
          const started = new Date(Date.now() - 86_400_000).toISOString();
          await wb.send('sessions', [
            { id: 1234567, link: 'uart', device: '/dev/serial/by-id/usb-Bench_USB_UART_A50285BI-if00-port0', started_at: started, ended_at: null, readings: 30_158_400, modes: ['resistance'] },
          ]);
          await wb.send('history', {
            session: 1234567, mode: 'resistance', unit: 'Ohm', from_ms: 0, to_ms: 1, bucket_ms: 1234567, points: [],
            stats: { count: 30_158_400, min: -4999.87, max: 4999.87, mean: -1234.5678, stddev: 1443.3757 },
          });
          await wb.page.click('.session-item');
          await wb.page.click('#btnSessionDelete');
          await wb.nextFrame();
          await wb.nextFrame();
          const problems = await layoutProblems(wb.page, [...controls, ...figures], figures);
          assert.deepEqual(problems, []);
        },
        { width, height },
      );
    });
  }
});
