// The page's structure: document rules, every addressed element with its
// starting caption, the state at load, the control wiring and text selection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

// Opens the page without its scripts running, to see the markup as it loads.
const withStaticMarkup = (fn) => withPage((wb) => fn(wb.page), { scripts: false });

const startingTexts = {
  hwSubModeText: 'Scale: Non-Linear Bridge (Ω)',
  bleStatusText: 'BLE Disconnected',
  uartHeaderText: 'UART Disconnected',
  consoleTitle: 'Resistance Measurement',
  readoutLabel: 'LIVE RESISTANCE',
  readoutValue: '---.-',
  readoutUnit: 'Ohm',
  rangeLabel: '0 – 5k Ω (OL: ∞)',
  statMin: '---',
  statMax: '---',
  statAvg: '---',
  statCount: '0',
  gaugeScaleTitle: 'ANALOG METER • OHMS (Ω)',
  hwCircuitBadge: 'HW: R-Divider Bridge + VQ1712 12-Bit ADC',
  hwStatusBadge: 'READY • OHMIC',
  gaugePercent: '0.0% FS',
  dialSubtitleText: 'KX-R9 • OHMMETER BRIDGE',
  dialUnitSymbol: 'Ω (Ohms • Bridge)',
  hwLabel1: 'CONDUCTANCE (G)',
  hwVal1: '--- µS',
  hwLabel2: 'BRIDGE V_SENSE',
  hwVal2: '--- V',
  hwLabel3: 'VQ1712 12-BIT ADC',
  hwVal3: '---- / 4095',
  hwLabel4: 'LOOP / CONTINUITY',
  hwVal4: 'STANDBY',
  deviceCount: '0',
  btnStartScan: 'Start Scan',
  btnStopScan: 'Stop',
  btnConnect: 'Connect',
  btnDisconnect: 'Disconnect',
  btnSendCmd: 'Send',
  bleLogCountBadge: '0',
  uartTabBadge: 'OFF',
  uartCfgSummaryBadge: '115200 8N1',
  btnUartConnectToggle: 'Connect UART',
  btnUartInlineToggle: 'Connect',
  btnUartSend: 'Send UART',
  uartStatusBanner: 'UART Disconnected — Open "UART Settings" to configure COM port',
  uartRxBytes: '0',
  uartTxBytes: '0',
  footerBleText: 'BLE: Disconnected',
  footerUartText: 'UART: Disconnected',
  footerHwText: 'Front-End: R-Divider Bridge + VQ1712 12-Bit ADC',
  resText: 'Ready',
  recordText: 'Record',
  captureText: 'Capture',
};

// Fixed captions that carry no id of their own: selector -> text (compared without white space).
const fixedCaptions = [
  ['.instrument-layer .pane-caption', 'KX-R9 • Multimeter Click'],
  ['.trend-layer .pane-title', 'Measurement Trend (60 Samples)'],
  ['.trend-layer .pane-caption', 'Normalized Full-Scale Strip Chart'],
  ['.readout-range .field-overline', 'RANGE'],
  ['.ble-layer .pane-title', 'Bluetooth LE Devices (0)'],
  ['.fluent-switch', 'Tarvoni* Filter'],
  ['.listview-header', 'Device NameAddressRSSI'],
  ['.rlk-caption', 'Relaylink (RLK) Command'],
  ['#tabBtnBle', 'BLE Activity & Telemetry Log0'],
  ['#tabBtnUart', 'UART ConsoleOFF'],
  ['#btnUartSettings', 'UART Settings115200 8N1'],
  ['#btnClearLog', 'Clear Log'],
  ['#btnResetStats', 'Reset Stats'],
  ['#btnDemoSim', 'Demo Simulator'],
  ['.flyout-title', 'UART Hardware Settings (Serial Port Configuration)'],
  ['#btnRefreshPorts', 'Refresh COM Ports'],
  ['#btnUartSettingsCloseX', '✕'],
  ['#btnUartSettingsClose', 'Close'],
  ['.flyout-grid', 'COM PortBaud RateData BitsParityStop BitsFlow Control', 'labels'],
  ['.flyout-checks', 'DTRRTSSync Telemetry to GaugeAuto-Reconnect (UART & BLE)'],
  ['.quick-label', 'Quick TX:'],
  ['.uart-toolbar-end', 'RX: 0 BTX: 0 BHEXAuto-ScrollConnect'],
  ['.rlk-tx-head .chip-group', '<R<V<I<C'],
  ['.uart-send-top .chip-group', '<R<V<I<CHELP'],
  ['.uart-send-options', 'HEX SendCRLF (\\r\\n)LF (\\n)CR (\\r)None'],
];

const tooltips = {
  hwSubModeBtn: 'Switch hardware scale / reference characteristic',
  btnResetStats: 'Reset Min / Max / Avg statistics and trend buffer',
  btnDemoSim: 'Start built-in KX-R9 hardware telemetry simulator',
  btnRecord: 'Record every reading to a CSV file',
  btnCapture: 'Capture every row of both consoles to a text file',
  uartHeaderPill: 'Switch to UART Console',
  colSplitter: 'Drag or use the arrow keys to resize panes',
  rowSplitter: 'Drag or use the arrow keys to resize console',
  btnUartSettings: 'Configure Hardware Serial COM Port, Baud Rate, Framing & Flow Control',
  btnClearLog: 'Clear active console output (Ctrl+L)',
  btnUartSettingsCloseX: 'Close (Esc)',
  uartCustomPort: 'Manual COM port override',
};
const labelTooltips = {
  filterTarvoni: "Show only BLE peripherals starting with 'Tarvoni'",
  uartDtrCheck: 'Assert Data Terminal Ready (DTR)',
  uartRtsCheck: 'Assert Request To Send (RTS)',
  uartSyncGaugeCheck:
    'Automatically parse R:/V:/I:/C: telemetry frames from UART into the instrument readout & meter',
  uartHexSend: 'Transmit hexadecimal byte sequence (e.g. 48 65 6C 6C 6F)',
  autoReconnectCheck: 'Open the serial port or the Bluetooth LE link again on its own when it drops without being asked',
};

const selectLists = {
  uartBaudSelect: [
    '9600=9600 bps', '19200=19200 bps', '38400=38400 bps', '57600=57600 bps',
    '*115200=115200 bps', '230400=230400 bps', '460800=460800 bps', '921600=921600 bps',
  ],
  uartDataBitsSelect: ['*8=8 Bits', '7=7 Bits', '6=6 Bits', '5=5 Bits'],
  uartParitySelect: ['*none=None', 'even=Even', 'odd=Odd', 'mark=Mark', 'space=Space'],
  uartStopBitsSelect: ['*1=1 Bit', '1.5=1.5 Bits', '2=2 Bits'],
  uartFlowSelect: ['*none=None', 'rts_cts=RTS/CTS (Hardware)', 'xon_xoff=XON/XOFF (Software)'],
  uartLineEnding: ['*crlf=CRLF (\\r\\n)', 'lf=LF (\\n)', 'cr=CR (\\r)', 'none=None'],
};

test('document head: language, encoding, viewport and title', async () => {
  await withStaticMarkup(async (page) => {
    const head = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name="viewport"]').content,
      title: document.title,
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      title: 'Tarvoni KX-R9 — Lumerith Workbench',
    });
  });
});

test('every addressed element starts with its caption', async () => {
  await withStaticMarkup(async (page) => {
    const texts = await page.evaluate(
      (ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id)?.textContent ?? null])),
      Object.keys(startingTexts),
    );
    assert.deepEqual(texts, startingTexts);
    const captions = await page.evaluate(
      (cases) =>
        cases.map(([selector, , kind]) => {
          const el = document.querySelector(selector);
          if (!el) return null;
          if (kind === 'labels') return [...el.querySelectorAll('label')].map((l) => l.textContent).join('');
          return el.textContent;
        }),
      fixedCaptions,
    );
    for (let i = 0; i < fixedCaptions.length; i++) {
      const [selector, want] = fixedCaptions[i];
      assert.equal(captions[i]?.replace(/\s+/g, ''), want.replace(/\s+/g, ''), selector);
    }
  });
});

test('the empty device list names the two buttons in bold', async () => {
  await withStaticMarkup(async (page) => {
    const note = await page.evaluate(() => {
      const el = document.querySelector('#deviceList .device-empty');
      return { text: el.textContent, bold: [...el.querySelectorAll('b')].map((b) => b.textContent) };
    });
    assert.deepEqual(note, {
      text: 'Click Start Scan (F5) to discover BLE peripherals, or run Demo Simulator from the command bar.',
      bold: ['Start Scan', 'Demo Simulator'],
    });
  });
});

test('mode tabs in order, Resistance active', async () => {
  await withStaticMarkup(async (page) => {
    const tabs = await page.evaluate(() => ({
      label: document.querySelector('nav.selector-bar').getAttribute('aria-label'),
      tabs: [...document.querySelectorAll('nav.selector-bar .mode-tab')].map((t) => [
        t.dataset.mode,
        t.querySelector('.mode-sym').textContent,
        t.textContent.replace(t.querySelector('.mode-sym').textContent, '').trim(),
        t.classList.contains('active'),
      ]),
    }));
    assert.deepEqual(tabs, {
      label: 'Measurement Function',
      tabs: [
        ['resistance', 'Ω', 'Resistance', true],
        ['voltage', 'V', 'Voltage', false],
        ['current', 'A', 'Current', false],
        ['capacitance', 'F', 'Capacitance', false],
      ],
    });
  });
});

test('tooltips, placeholders, field values and lists', async () => {
  await withStaticMarkup(async (page) => {
    const got = await page.evaluate(
      ([tips, labelTips, lists]) => ({
        tips: Object.fromEntries(Object.keys(tips).map((id) => [id, document.getElementById(id).title])),
        labelTips: Object.fromEntries(
          Object.keys(labelTips).map((id) => [id, document.getElementById(id).closest('label').title]),
        ),
        lists: Object.fromEntries(
          Object.keys(lists).map((id) => [
            id,
            [...document.getElementById(id).options].map(
              (o) => (o.defaultSelected ? '*' : '') + o.value + '=' + o.textContent,
            ),
          ]),
        ),
        fields: ['cmdInput', 'uartCmdInput', 'uartCustomPort'].map((id) => {
          const el = document.getElementById(id);
          return [el.defaultValue, el.placeholder];
        }),
        ports: document.getElementById('uartPortSelect').options.length,
      }),
      [tooltips, labelTooltips, selectLists],
    );
    assert.deepEqual(got.tips, tooltips);
    assert.deepEqual(got.labelTips, labelTooltips);
    assert.deepEqual(got.lists, selectLists);
    assert.deepEqual(got.fields, [
      ['Hello Tarvoni!!!', 'Enter ASCII command...'],
      ['<R', 'Enter UART command or ASCII/HEX payload...'],
      ['', 'COMx'],
    ]);
    assert.equal(got.ports, 0);
  });
});

test('state at load, before and after the start-up script', async () => {
  const snapshot = (page) =>
    page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      const all = (s) => [...document.querySelectorAll(s)];
      const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
      return {
        enabledBleButtons: all('.ble-layer .command-strip .btn').filter((b) => !b.disabled).map((b) => b.id),
        cmdCtrl: all('.cmd-ctrl').map((el) => el.disabled),
        uartCtrl: all('.uart-ctrl').map((el) => el.disabled),
        checks: ['filterTarvoni', 'uartDtrCheck', 'uartRtsCheck', 'uartSyncGaugeCheck', 'uartShowHex', 'uartAutoScroll', 'uartHexSend'].map(
          (id) => document.getElementById(id).checked,
        ),
        blePane: visible(q('#paneBleLog')),
        uartPane: visible(q('#paneUartConsole')),
        flyout: visible(q('#uartSettingsPanel')),
        toggles: [q('#btnUartConnectToggle').className, q('#btnUartInlineToggle').className],
        pills: [q('#bleStatusPill').className, q('#uartHeaderPill').className],
        gaugeMode: q('#gaugeContainer').dataset.hwMode,
        listFocusable: q('#deviceListShell').tabIndex,
        dialBox: q('#gaugeSvg').getAttribute('viewBox') + ' ' + q('#gaugeSvg').getAttribute('preserveAspectRatio'),
        groups: ['gaugeZoneArcs', 'gaugeInnerFeature', 'gaugeTicks', 'gaugeCenterGraphic', 'needleGroup', 'pivotCenterDot'].every(
          (id) => document.getElementById(id) instanceof SVGElement,
        ),
        canvas: q('#trendCanvas') instanceof HTMLCanvasElement,
      };
    });
  const want = {
    enabledBleButtons: ['btnStartScan'],
    cmdCtrl: Array(6).fill(true),
    uartCtrl: Array(7).fill(true),
    checks: [true, true, true, true, false, true, false],
    blePane: true,
    uartPane: false,
    flyout: false,
    toggles: ['btn btn-accent', 'btn'],
    pills: ['status-pill', 'status-pill'],
    gaugeMode: 'resistance',
    listFocusable: 0,
    dialBox: '0 0 440 222 xMidYMid meet',
    groups: true,
    canvas: true,
  };
  await withStaticMarkup(async (page) => assert.deepEqual(await snapshot(page), want));
  await withPage(async (wb) => assert.deepEqual(await snapshot(wb.page), want));
});

test('every control calls its page function', async () => {
  // [selector, event, function, expected arguments]
  const wiring = [
    ['.mode-tab[data-mode="voltage"]', 'click', 'selectMode', ['voltage', true]],
    ['.mode-tab[data-mode="capacitance"]', 'click', 'selectMode', ['capacitance', true]],
    ['#hwSubModeBtn', 'click', 'toggleHwSubMode', []],
    ['#btnResetStats', 'click', 'resetStats', []],
    ['#btnDemoSim', 'click', 'connectSimDevice', []],
    ['#btnRecord', 'click', 'toggleRecording', []],
    ['#uartHeaderPill', 'click', 'switchConsoleTab', ['uart']],
    ['#filterTarvoni', 'change', 'onFilterChanged', []],
    ['#btnStartScan', 'click', 'startScan', []],
    ['#btnStopScan', 'click', 'stopScan', []],
    ['#btnConnect', 'click', 'connectSelected', []],
    ['#btnDisconnect', 'click', 'disconnectBle', []],
    ['#deviceListShell', 'keydown', 'onDeviceListKeyDown', ['event']],
    ['.rlk-tx-head .chip-btn:nth-child(1)', 'click', 'sendQuickCmd', ['<R']],
    ['.rlk-tx-head .chip-btn:nth-child(4)', 'click', 'sendQuickCmd', ['<C']],
    ['#cmdInput', 'enter', 'sendManualCmd', []],
    ['#btnSendCmd', 'click', 'sendManualCmd', []],
    ['#tabBtnBle', 'click', 'switchConsoleTab', ['ble']],
    ['#tabBtnUart', 'click', 'switchConsoleTab', ['uart']],
    ['#btnUartSettings', 'click', 'toggleUartSettings', []],
    ['#btnUartSettingsCloseX', 'click', 'toggleUartSettings', []],
    ['#btnUartSettingsClose', 'click', 'toggleUartSettings', []],
    ['#btnCapture', 'click', 'toggleCapture', []],
    ['#btnClearLog', 'click', 'clearActiveLog', []],
    ['#btnRefreshPorts', 'click', 'refreshUartPorts', []],
    ['#uartPortSelect', 'change', 'onUartPortSelectChanged', []],
    ['#uartCustomPort', 'input', 'onUartPortFieldChanged', []],
    ['#uartBaudSelect', 'change', 'updateUartSummaryBadge', []],
    ['#uartDataBitsSelect', 'change', 'updateUartSummaryBadge', []],
    ['#uartParitySelect', 'change', 'updateUartSummaryBadge', []],
    ['#uartStopBitsSelect', 'change', 'updateUartSummaryBadge', []],
    ['#uartFlowSelect', 'change', 'updateUartSummaryBadge', []],
    ['#uartDtrCheck', 'change', 'onUartControlLinesChanged', []],
    ['#uartRtsCheck', 'change', 'onUartControlLinesChanged', []],
    ['#uartSyncGaugeCheck', 'change', 'onUartTelemetrySyncChanged', []],
    ['#btnUartConnectToggle', 'click', 'toggleUartConnection', []],
    ['#btnUartInlineToggle', 'click', 'toggleUartConnection', []],
    ['.uart-send-top .chip-btn:nth-child(2)', 'click', 'sendQuickUartCmd', ['<V']],
    ['.uart-send-top .chip-btn:nth-child(5)', 'click', 'sendQuickUartCmd', ['HELP']],
    ['#uartCmdInput', 'enter', 'sendManualUartCmd', []],
    ['#btnUartSend', 'click', 'sendManualUartCmd', []],
  ];
  await withPage(async (wb) => {
    const calls = await wb.page.evaluate((table) => {
      const results = [];
      for (const [selector, type, name] of table) {
        const calls = [];
        window.__workbenchTest.recordActions((action, args) => {
          if (action === name) calls.push(args.map((a) => (a instanceof Event ? 'event' : a)));
        });
        const el = document.querySelector(selector);
        el.disabled = false;
        if (type === 'click') el.click();
        else if (type === 'enter') el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        else if (type === 'keydown') el.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', bubbles: true }));
        else el.dispatchEvent(new Event(type, { bubbles: true }));
        window.__workbenchTest.recordActions(null);
        results.push(calls);
      }
      return results;
    }, wiring);
    wiring.forEach(([selector, type, name, args], i) => {
      assert.deepEqual(calls[i], [args], `${selector} ${type} -> ${name}`);
    });
  });
});

test('the page adds to the window only its handler, its modules and a frozen test surface', async () => {
  const jsDir = path.join(repoRoot, 'ui', 'js');
  const words = new Set();
  for (const file of readdirSync(jsDir).filter((f) => f.endsWith('.js'))) {
    for (const [word] of readFileSync(path.join(jsDir, file), 'utf8').matchAll(/[A-Za-z_$][\w$]*/g)) words.add(word);
  }
  await withPage(async (wb) => {
    const got = await wb.page.evaluate((candidates) => {
      const own = Object.getOwnPropertyNames(window);
      const frame = document.body.appendChild(document.createElement('iframe'));
      const fresh = new Set(Object.getOwnPropertyNames(frame.contentWindow));
      frame.remove();
      // A top-level let, const or class of any script is no window property, but a var
      // of the same name cannot be declared beside it.
      const lexical = candidates.filter((name) => {
        try {
          (0, eval)('var ' + name + ';');
          return false;
        } catch (e) {
          return /already been declared/.test(String(e));
        }
      });
      const test = window.__workbenchTest;
      return {
        added: own.filter((name) => !fresh.has(name) && name !== 'ipc' && name !== '__sent').sort(),
        lexical,
        frozen: [test, test.actions, window.workbenchModules].map((o) => Object.isFrozen(o)),
      };
    }, [...words]);
    assert.deepEqual(got, {
      // uPlot: the chart library's one name.
      added: ['__workbenchTest', 'onBackendEvent', 'uPlot', 'workbenchModules'],
      lexical: [],
      frozen: [true, true, true],
    });
  });
});

test('text is selectable only in fields, the readout number and the logs', async () => {
  const cases = [
    ['#cmdInput', 'text'],
    ['#uartCustomPort', 'text'],
    ['#readoutValue', 'text'],
    ['#logTerminal', 'text'],
    ['#logTerminal .log-entry', 'text'],
    ['#uartTerminal .log-msg', 'text'],
    ['#btnStartScan', 'none'],
    ['.mode-tab', 'none'],
    ['#consoleTitle', 'none'],
    ['#deviceList', 'none'],
    ['#readoutLabel', 'none'],
    ['#statAvg', 'none'],
    ['#footerBleText', 'none'],
  ];
  await withPage(async (wb) => {
    await wb.nextFrame();
    const got = await wb.page.evaluate(
      (selectors) => selectors.map((s) => getComputedStyle(document.querySelector(s)).userSelect),
      cases.map((c) => c[0]),
    );
    assert.deepEqual(got, cases.map((c) => c[1]));
    // Dragging across the command bar selects nothing.
    const box = await wb.page.locator('.command-bar').boundingBox();
    await wb.page.mouse.move(box.x + 5, box.y + box.height / 2);
    await wb.page.mouse.down();
    await wb.page.mouse.move(box.x + box.width - 5, box.y + box.height / 2, { steps: 5 });
    await wb.page.mouse.up();
    assert.equal(await wb.page.evaluate(() => String(window.getSelection())), '');
  });
});

test('a narrow window wraps the command bar instead of clipping it', async () => {
  await withPage(
    async (wb) => {
      const bar = await wb.page.evaluate(() => {
        const el = document.querySelector('.command-bar');
        const box = el.getBoundingClientRect();
        const inside = [...el.querySelectorAll('button, .status-pill')].every((c) => {
          const r = c.getBoundingClientRect();
          return r.top >= box.top && r.bottom <= box.bottom && r.left >= box.left && r.right <= box.right;
        });
        return { height: box.height, inside };
      });
      assert.ok(bar.height > 60, `bar height ${bar.height}`);
      assert.equal(bar.inside, true);
    },
    { width: 700, height: 800 },
  );
});

test('the flyout covers only the tab view and scrolls inside itself', async () => {
  await withPage(
    async (wb) => {
      await wb.page.click('#btnUartSettings');
      const got = await wb.page.evaluate(() => {
        const panel = document.getElementById('uartSettingsPanel').getBoundingClientRect();
        const view = document.getElementById('consoleTabView').getBoundingClientRect();
        const el = document.getElementById('uartSettingsPanel');
        return {
          inside: panel.top >= view.top && panel.bottom <= view.bottom && panel.left >= view.left && panel.right <= view.right,
          scrolls: el.scrollHeight > el.clientHeight && getComputedStyle(el).overflowY === 'auto',
        };
      });
      assert.deepEqual(got, { inside: true, scrolls: true });
    },
    { width: 1280, height: 520 },
  );
});

test('state classes set by the scripts take their looks', async () => {
  const success = 'rgb(108, 203, 95)';
  const accent = 'rgb(96, 205, 255)';
  const caution = 'rgb(247, 185, 62)';
  const critical = 'rgb(255, 153, 164)';
  const reading = (mode, value, isOpen = false) => ({
    raw: 'x',
    timestamp: 't',
    parsed: [{ mode, value, raw_value_str: isOpen ? 'OPEN' : String(value), unit: 'Ohm', is_open: isOpen, normalized: 0 }],
  });
  // [events, selector, pseudo element, CSS property, expected value]
  const cases = [
    [[['ble_scan_started']], '#bleStatusPill .status-dot', null, 'animationName', 'winPulse'],
    [[['ble_scan_started']], '#bleStatusPill .status-dot', null, 'backgroundColor', accent],
    [[['ble_connected', { name: 'n', address: 'a' }]], '#bleStatusPill .status-dot', null, 'backgroundColor', success],
    [[['ble_connected', { name: 'n', address: 'a' }]], '#bleStatusPill', null, 'color', 'rgb(255, 255, 255)'],
    [[['ble_disconnected']], '#bleStatusPill .status-dot', null, 'backgroundColor', 'rgba(255, 255, 255, 0.54)'],
    [[['ble_frame', reading('resistance', 10)]], '#hwStatusBadge', null, 'color', caution],
    [[['ble_frame', reading('resistance', null, true)]], '#hwStatusBadge', null, 'color', critical],
    [[['ble_frame', reading('resistance', null, true)]], '#readoutValue', null, 'color', critical],
    [[['ble_frame', reading('resistance', 1000)]], '#hwStatusBadge', null, 'color', success],
    [[['ble_frame', reading('resistance', 1000)]], '#readoutValue', null, 'color', 'rgb(255, 255, 255)'],
    [[['ble_tx', { payload: 'p', timestamp: 't' }]], '#logTerminal .log-entry:last-child .log-dir', null, 'color', accent],
    [[['ble_frame', reading('resistance', 1)]], '#logTerminal .log-entry:last-child .log-dir', null, 'color', success],
    [[['ble_error', 'e']], '#logTerminal .log-entry:last-child .log-dir', null, 'color', critical],
    [[['ble_disconnected']], '#logTerminal .log-entry:last-child .log-dir', null, 'color', caution],
    [[['ble_scan_results', [{ name: 'a', address: 'b', raw_address: 1, rssi: 1, is_sim: true }]]], '.device-item.selected', null, 'backgroundColor', 'rgba(255, 255, 255, 0.08)'],
    [[['ble_scan_results', [{ name: 'a', address: 'b', raw_address: 1, rssi: 1, is_sim: true }]]], '.device-item.selected', '::before', 'backgroundColor', accent],
    [[['ble_scan_results', [{ name: 'a', address: 'b', raw_address: 1, rssi: 1, is_sim: true }]]], '.sim-tag', null, 'color', accent],
    [
      [['uart_connected', { port_name: 'p', baud_rate: 9600, data_bits: 8, parity: 'none', stop_bits: '1', flow_control: 'none', dtr: true, rts: true, parse_telemetry: true }]],
      '#uartTabDot',
      null,
      'backgroundColor',
      success,
    ],
    [[], '#uartHeaderPill .status-dot', null, 'backgroundColor', success],
    [[], '#btnUartConnectToggle', null, 'color', critical],
    [[], '#btnUartInlineToggle', null, 'height', '24px'],
    [[['uart_error', 'e']], '#uartTerminal .log-entry:last-child .log-dir', null, 'color', critical],
    [[['uart_disconnected']], '#uartTabDot', null, 'backgroundColor', 'rgba(255, 255, 255, 0.54)'],
    [[], '#btnUartConnectToggle', null, 'color', 'rgb(0, 0, 0)'],
  ];
  await withPage(async (wb) => {
    for (const [events, selector, pseudo, property, want] of cases) {
      for (const [name, payload] of events) await wb.send(name, payload);
      await wb.nextFrame();
      const got = await wb.page.evaluate(
        ([s, p, prop]) => getComputedStyle(document.querySelector(s), p)[prop],
        [selector, pseudo, property],
      );
      assert.equal(got, want, `${JSON.stringify(events)} ${selector}${pseudo ?? ''} ${property}`);
    }
    await wb.page.click('#btnUartSettings');
    assert.equal(await wb.page.evaluate(() => getComputedStyle(document.getElementById('uartSettingsPanel')).display), 'flex');
    // The colour eases in; wait for it rather than for a fixed time.
    await wb.page.waitForFunction(
      (want) => getComputedStyle(document.getElementById('btnUartSettings')).color === want,
      accent,
      { timeout: 5000 },
    );
  });
});

test('disabled buttons look alike whatever their variant', async () => {
  await withPage(async (wb) => {
    const looks = await wb.page.evaluate(() =>
      ['btnStopScan', 'btnDisconnect', 'btnSendCmd'].map((id) => {
        const s = getComputedStyle(document.getElementById(id));
        return [s.backgroundColor, s.borderTopColor, s.borderBottomColor, s.color];
      }),
    );
    assert.deepEqual(looks[1], looks[0]);
    assert.deepEqual(looks[2], looks[0]);
    assert.deepEqual(looks[0], ['rgba(255, 255, 255, 0.12)', 'rgb(74, 74, 74)', 'rgb(74, 74, 74)', 'rgba(255, 255, 255, 0.5)']);
  });
});

test('long texts are cut with an ellipsis and never widen their cell', async () => {
  const long = 'W'.repeat(400);
  await withPage(
    async (wb) => {
      const before = await wb.page.evaluate(() => ({
        left: document.getElementById('paneLeft').getBoundingClientRect().width,
        right: document.getElementById('paneRight').getBoundingClientRect().width,
      }));
      await wb.send('ble_scan_results', [{ name: long, address: long, raw_address: 1, rssi: -1, is_sim: false }]);
      await wb.send('ble_connected', { name: long, address: long });
      await wb.send('ble_frame', {
        raw: long,
        timestamp: 't',
        parsed: [{ mode: 'resistance', value: 1000, raw_value_str: '1000', unit: 'Ohm', is_open: false, normalized: 0 }],
      });
      await wb.send('uart_connected', {
        port_name: long, baud_rate: 9600, data_bits: 8, parity: 'none', stop_bits: '1', flow_control: 'none', dtr: true, rts: true, parse_telemetry: true,
      });
      await wb.nextFrame();
      await wb.page.evaluate((text) => {
        document.getElementById('hwVal1').textContent = text;
      }, long);
      const cut = await wb.page.evaluate(() =>
        ['.device-name', '.device-addr', '#hwVal1', '#footerBleText', '#footerUartText'].map((s) => {
          const el = document.querySelector(s);
          const style = getComputedStyle(el);
          return [s, style.textOverflow, el.scrollWidth > el.clientWidth];
        }),
      );
      for (const [selector, overflow, clipped] of cut) assert.deepEqual([overflow, clipped], ['ellipsis', true], selector);
      // A pill gives way to its short form, with the whole text as the tooltip.
      const pills = await wb.page.$$eval('.status-pill .pill-short', (shorts) => shorts.map((el) => [el.innerText, el.title.length]));
      assert.deepEqual(pills, [
        ['BLE Connected', 5 + long.length],
        ['UART Connected', 6 + long.length + ' (9600)'.length],
      ]);
      const after = await wb.page.evaluate(() => ({
        left: document.getElementById('paneLeft').getBoundingClientRect().width,
        right: document.getElementById('paneRight').getBoundingClientRect().width,
        bodyScroll: document.documentElement.scrollWidth <= window.innerWidth,
        logWraps: (() => {
          const msg = document.querySelector('#logTerminal .log-entry:last-child .log-msg');
          return msg.scrollWidth <= msg.clientWidth && msg.getBoundingClientRect().height > 30;
        })(),
      }));
      assert.deepEqual(after, { ...before, bodyScroll: true, logWraps: true });
      await wb.page.click('#tabBtnUart');
      const banner = await wb.page.evaluate(() => {
        const el = document.getElementById('uartStatusBanner');
        return [getComputedStyle(el).textOverflow, el.scrollWidth > el.clientWidth, document.getElementById('paneRight').getBoundingClientRect().width];
      });
      assert.deepEqual(banner, ['ellipsis', true, before.right]);
    },
    { width: 1600, height: 900 },
  );
});

test('the status bar shows the version the build wrote into the page, and nothing without one', async () => {
  await withPage(async (wb) => {
    assert.equal(await wb.page.locator('#appVersionText').isHidden(), true);
    assert.equal(await wb.page.locator('#appVersionSep').isHidden(), true);
  });
  const built = process.env.LUMERITH_BUILT_PAGE;
  if (!built) return;
  const version = /<meta name="application-version" content="([^"]+)">/.exec(readFileSync(built, 'utf8'))?.[1];
  assert.ok(version, 'the build writes its version into the page');
  await withPage(
    async (wb) => {
      assert.equal(await wb.page.locator('#appVersionText').innerText(), 'v' + version);
      assert.equal(await wb.page.locator('#appVersionSep').isVisible(), true);
    },
    { file: built },
  );
});
