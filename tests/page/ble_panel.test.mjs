// The message spine and the BLE panel: start-up, status surfaces, device list,
// keyboard navigation, connecting, the command row, the BLE log and the keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

const device = (name, address, rssi, isSim = false) => ({
  name,
  address,
  raw_address: 1234,
  rssi,
  is_sim: isSim,
});
const threeDevices = [
  device('Tarvoni KX-R9 A', 'AA:00:00:00:00:01', -40),
  device('Tarvoni KX-R9 B', 'AA:00:00:00:00:02', -60),
  device('Tarvoni KX-R9 C', 'AA:00:00:00:00:03', null),
];

const bleSurfaces = (page) =>
  page.evaluate(() => ({
    pill: document.getElementById('bleStatusPill').className,
    text: document.getElementById('bleStatusText').textContent,
    footer: document.getElementById('footerBleText').textContent,
  }));

const logRows = (page, id = 'logTerminal') =>
  page.evaluate(
    (terminalId) =>
      [...document.getElementById(terminalId).querySelectorAll('.log-entry')].map((row) => {
        const [time, dir, msg] = row.children;
        return { time: time.textContent, dir: dir.textContent, cls: dir.className, msg: msg.textContent };
      }),
    id,
  );

// Dispatches a keydown on the window and reports whether the page suppressed its default.
const pressOnWindow = (page, init) =>
  page.evaluate((keyInit) => {
    const event = new KeyboardEvent('keydown', { ...keyInit, bubbles: true, cancelable: true });
    return !window.dispatchEvent(event);
  }, init);

test('start-up writes both ready rows, fills the badge and sends only ui_ready', async () => {
  await withPage(async (wb) => {
    await wb.nextFrame();
    assert.deepEqual(await wb.sent(), [{ action: 'ui_ready' }]);
    const ble = await logRows(wb.page);
    assert.equal(ble.length, 1);
    assert.equal(ble[0].msg, 'Workbench initialized. Press F5 or click Start Scan to discover BLE devices.');
    assert.equal(ble[0].dir, 'SYS');
    assert.equal(ble[0].cls.split(' ').includes('sys'), true);
    assert.match(ble[0].time, /^\[\d\d:\d\d:\d\d\]$/);
    const uart = await logRows(wb.page, 'uartTerminal');
    assert.equal(
      uart.at(-1).msg,
      'Hardware UART Console ready. Click "UART Settings" next to Clear Log to select COM port & framing.',
    );
    assert.equal(await wb.text('#bleLogCountBadge'), '1');
    assert.equal(await wb.text('#uartCfgSummaryBadge'), '115200 8N1');
    assert.equal(await wb.text('#readoutLabel'), 'LIVE RESISTANCE');
  });
});

test('without the host channel every send is dropped quietly', async () => {
  await withPage(
    async (wb) => {
      await wb.page.click('#btnStartScan');
      await wb.page.click('#btnDemoSim');
      assert.equal(await wb.page.evaluate(() => 'ipc' in window), false);
    },
    { withIpc: false },
  );
});

test('a command puts action first, then the data members', async () => {
  await withPage(async (wb) => {
    const keys = await wb.page.evaluate(() => {
      window.__workbenchTest.post('uart_send', { payload: 'x', line_ending: 'lf', is_hex: false });
      return Object.keys(window.__sent.at(-1));
    });
    assert.deepEqual(keys, ['action', 'payload', 'line_ending', 'is_hex']);
  });
});

test('status surfaces follow each event', async () => {
  // Each case: events leading up (unchecked), then the event under test and the three surfaces after it.
  const cases = [
    { events: [['ble_scan_started']], want: ['status-pill scanning', 'Scanning BLE...', 'BLE: Scanning...'] },
    {
      events: [['ble_scan_results', threeDevices.slice(0, 2)], ['ble_scan_finished']],
      want: ['status-pill', 'BLE Ready (2)', 'BLE: Idle (2 found)'],
    },
    {
      events: [['ble_connecting', 'Tarvoni KX-R9 A']],
      want: ['status-pill scanning', 'Connecting: Tarvoni KX-R9 A', 'BLE: Connecting to Tarvoni KX-R9 A...'],
    },
    {
      events: [['ble_connected', threeDevices[0]]],
      want: ['status-pill connected', 'BLE: Tarvoni KX-R9 A', 'BLE: Connected (Tarvoni KX-R9 A • AA:00:00:00:00:01)'],
    },
    {
      events: [['ble_connected', threeDevices[0]], ['ble_scan_started']],
      want: ['status-pill scanning', 'Scanning BLE...', 'BLE: Scanning...'],
    },
    {
      events: [['ble_connected', threeDevices[0]], ['ble_scan_started'], ['ble_scan_results', []], ['ble_scan_finished']],
      want: ['status-pill connected', 'BLE: Tarvoni KX-R9 A', 'BLE: Connected (Tarvoni KX-R9 A • AA:00:00:00:00:01)'],
    },
    {
      events: [['ble_scan_started'], ['ble_connected', threeDevices[0]], ['ble_scan_finished']],
      want: ['status-pill connected', 'BLE: Tarvoni KX-R9 A', 'BLE: Connected (Tarvoni KX-R9 A • AA:00:00:00:00:01)'],
    },
    { events: [['ble_connected', threeDevices[0]], ['ble_disconnected']], want: ['status-pill', 'BLE Disconnected', 'BLE: Disconnected'] },
    // A link that dropped is tried again until it is back, or something stops the tries.
    {
      events: [['ble_connected', threeDevices[0]], ['ble_disconnected'], ['ble_reconnecting', { device: threeDevices[0], attempt: 1, in_ms: 1000 }]],
      want: ['status-pill scanning', 'BLE Reconnecting…', 'BLE: Reconnecting to Tarvoni KX-R9 A…'],
    },
    {
      events: [['ble_disconnected'], ['ble_reconnecting', { device: threeDevices[0], attempt: 2, in_ms: 2000 }], ['ble_connected', threeDevices[0]]],
      want: ['status-pill connected', 'BLE: Tarvoni KX-R9 A', 'BLE: Connected (Tarvoni KX-R9 A • AA:00:00:00:00:01)'],
    },
    {
      events: [['ble_reconnecting', { device: threeDevices[0], attempt: 3, in_ms: 4000 }], ['ble_disconnected']],
      want: ['status-pill', 'BLE Disconnected', 'BLE: Disconnected'],
    },
    // Errors change the surfaces only when they are the link's: a connect that failed.
    { events: [['ble_connecting', 'Tarvoni KX-R9 A'], ['ble_error', 'BLE connect failed: x']], want: ['status-pill', 'BLE Error', 'BLE: Error'] },
    {
      events: [['ble_connecting', 'Tarvoni KX-R9 A'], ['ble_error', 'BLE connect failed: x'], ['ble_disconnected']],
      want: ['status-pill', 'BLE Error', 'BLE: Error'],
    },
    {
      events: [['ble_connecting', 'Tarvoni KX-R9 A'], ['ble_error', 'BLE connect failed: x'], ['ble_disconnected'], ['ble_connecting', 'B']],
      want: ['status-pill scanning', 'Connecting: B', 'BLE: Connecting to B...'],
    },
    {
      events: [['ble_connecting', 'Tarvoni KX-R9 A'], ['ble_error', 'BLE commands dropped: the BLE link is still busy']],
      want: ['status-pill scanning', 'Connecting: Tarvoni KX-R9 A', 'BLE: Connecting to Tarvoni KX-R9 A...'],
    },
    // A failed scan over a live link, as F5 with the simulator streaming and no Bluetooth service.
    {
      events: [['ble_connected', threeDevices[0]], ['ble_scan_started'], ['ble_error', 'BLE scan failed to start'], ['ble_scan_finished']],
      want: ['status-pill connected', 'BLE: Tarvoni KX-R9 A', 'BLE: Connected (Tarvoni KX-R9 A • AA:00:00:00:00:01)'],
    },
    {
      events: [['ble_scan_started'], ['ble_error', 'BLE scan failed to start'], ['ble_scan_finished']],
      want: ['status-pill', 'BLE Disconnected', 'BLE: Disconnected'],
    },
    {
      events: [['ble_connected', threeDevices[0]], ['ble_error', 'BLE write error: x']],
      want: ['status-pill connected', 'BLE: Tarvoni KX-R9 A', 'BLE: Connected (Tarvoni KX-R9 A • AA:00:00:00:00:01)'],
    },
    { events: [['ble_error', 'BLE is not connected.']], want: ['status-pill', 'BLE Disconnected', 'BLE: Disconnected'] },
  ];
  await withPage(async (wb) => {
    for (const { events, want } of cases) {
      // Ends what the last case left running; the second disconnect follows no failed connect.
      for (const name of ['ble_disconnected', 'ble_scan_finished', 'ble_disconnected']) await wb.send(name);
      for (const [name, payload] of events) await wb.send(name, payload);
      const got = await bleSurfaces(wb.page);
      assert.deepEqual([got.pill, got.text, got.footer], want, JSON.stringify(events));
    }
  });
});

test('scan events drive the buttons, the empty note and the log', async () => {
  await withPage(async (wb) => {
    await wb.send('ble_scan_started');
    await wb.nextFrame();
    const scanning = await wb.page.evaluate(() => ({
      start: document.getElementById('btnStartScan').disabled,
      stop: document.getElementById('btnStopScan').disabled,
      note: document.querySelector('#deviceList .device-empty').textContent,
    }));
    assert.deepEqual(scanning, { start: true, stop: false, note: 'Scanning for nearby BLE peripherals...' });
    await wb.send('ble_scan_finished');
    await wb.nextFrame();
    const idle = await wb.page.evaluate(() => ({
      start: document.getElementById('btnStartScan').disabled,
      stop: document.getElementById('btnStopScan').disabled,
      note: document.querySelector('#deviceList .device-empty').textContent,
      count: document.getElementById('deviceCount').textContent,
      connect: document.getElementById('btnConnect').disabled,
    }));
    assert.deepEqual(idle, {
      start: false,
      stop: true,
      note: 'No matching BLE peripherals found. Toggle off "Tarvoni* Filter" or start Demo Simulator.',
      count: '0',
      connect: true,
    });
    const rows = await logRows(wb.page);
    assert.deepEqual(
      rows.slice(-2).map((r) => r.msg),
      ['Started BLE advertisement scan...', 'BLE scan finished (0 peripheral(s) found)'],
    );
  });
});

test('an empty list after a failed scan tells why instead of blaming the filter', async () => {
  const failed = 'BLE scan failed to start (Check if Bluetooth is ON): org.bluez.Error.NotReady (0x80070490)';
  const filterHint = 'No matching BLE peripherals found. Toggle off "Tarvoni* Filter" or start Demo Simulator.';
  // [events, note shown afterwards]
  const cases = [
    [[['ble_scan_started'], ['ble_error', failed], ['ble_scan_finished']], failed],
    [[['ble_scan_started'], ['ble_error', failed], ['ble_scan_finished'], ['ble_scan_started']], 'Scanning for nearby BLE peripherals...'],
    [[['ble_scan_started'], ['ble_error', failed], ['ble_scan_finished'], ['ble_scan_started'], ['ble_scan_results', []], ['ble_scan_finished']], filterHint],
    [[['ble_error', 'GATT connect failed (0x80000013)'], ['ble_scan_started'], ['ble_scan_finished']], filterHint],
    [[['ble_scan_started'], ['ble_scan_finished'], ['ble_error', 'Write failed']], filterHint],
  ];
  for (const [events, note] of cases) {
    await withPage(async (wb) => {
      for (const [event, payload] of events) await wb.send(event, payload);
      await wb.nextFrame();
      const got = await wb.page.evaluate(() => {
        const el = document.querySelector('#deviceList .device-empty');
        return { note: el.textContent, color: getComputedStyle(el).color };
      });
      assert.equal(got.note, note, events.map((e) => e[0]).join(', '));
      assert.equal(got.color === 'rgb(255, 153, 164)', note === failed, 'an error reads in the critical colour');
    });
  }
});

test('results fix the selection as the list changes', async () => {
  // [selection before (−1 = none), new list length, selection after]
  const cases = [
    [-1, 3, 0],
    [-1, 0, -1],
    [2, 3, 2],
    [2, 2, 0],
    [1, 0, -1],
    [0, 1, 0],
  ];
  await withPage(async (wb) => {
    for (const [beforeIndex, length, want] of cases) {
      await wb.call('selectDevice', beforeIndex);
      await wb.send('ble_scan_results', threeDevices.slice(0, length));
      await wb.nextFrame();
      const got = await wb.page.evaluate(() => ({
        index: window.__workbenchTest.state().selectedDevice,
        marked: [...document.querySelectorAll('#deviceList .device-item')].findIndex((r) => r.classList.contains('selected')),
        connect: document.getElementById('btnConnect').disabled,
        count: document.getElementById('deviceCount').textContent,
      }));
      assert.deepEqual(got, { index: want, marked: want, connect: want < 0, count: String(length) }, `${beforeIndex} -> ${length}`);
    }
  });
});

test('device rows show name, SIM tag, address and signal strength', async () => {
  const list = [
    device('Tarvoni Sim', 'AA:BB:CC:11:22:33', -46, true),
    device('Tarvoni Zero', '11:22:33:44:55:66', 0),
    device('Tarvoni None', '77:88:99:AA:BB:CC', null),
    { name: 'Tarvoni Absent', address: 'DD:EE:FF:00:11:22', raw_address: 1, is_sim: false },
    { raw_address: 2, is_sim: false, rssi: -80 },
  ];
  await withPage(async (wb) => {
    await wb.send('ble_scan_results', list);
    await wb.nextFrame();
    const rows = await wb.page.evaluate(() =>
      [...document.querySelectorAll('#deviceList .device-item')].map((row) => ({
        name: row.querySelector('.device-name').textContent,
        sim: row.querySelectorAll('.sim-tag').length,
        addr: row.querySelector('.device-addr').textContent,
        rssi: row.querySelector('.rssi-cell').textContent,
      })),
    );
    assert.deepEqual(rows, [
      { name: 'Tarvoni SimSIM', sim: 1, addr: 'AA:BB:CC:11:22:33', rssi: '-46 dBm' },
      { name: 'Tarvoni Zero', sim: 0, addr: '11:22:33:44:55:66', rssi: '0 dBm' },
      { name: 'Tarvoni None', sim: 0, addr: '77:88:99:AA:BB:CC', rssi: '—' },
      { name: 'Tarvoni Absent', sim: 0, addr: 'DD:EE:FF:00:11:22', rssi: '—' },
      { name: 'undefined', sim: 0, addr: 'undefined', rssi: '-80 dBm' },
    ]);
  });
});

test('clicks select rows; a double click connects with the record as received', async () => {
  const odd = { ...threeDevices[1], extra_member: [1, { deep: true }], raw_address: 18446744073709 };
  await withPage(async (wb) => {
    await wb.send('ble_scan_results', [threeDevices[0], odd, threeDevices[2]]);
    await wb.nextFrame();
    await wb.page.click('#deviceList .device-item:nth-child(3)');
    assert.equal((await wb.state()).selectedDevice, 2);
    assert.equal(await wb.page.locator('#deviceList .device-item.selected').count(), 1);
    await wb.clearSent();
    await wb.page.dblclick('#deviceList .device-item:nth-child(2)');
    const sent = await wb.sent();
    assert.deepEqual(sent.at(-1), { action: 'connect', device: odd });
    assert.equal((await wb.state()).selectedDevice, 1);
  });
});

test('arrow keys and Enter navigate the focused list', async () => {
  // [selection before, keys pressed, selection after, connects sent]
  const cases = [
    [-1, ['ArrowDown'], 0, 0],
    [-1, ['ArrowUp'], 0, 0],
    [0, ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 2, 0],
    [2, ['ArrowUp', 'ArrowUp', 'ArrowUp'], 0, 0],
    [1, ['Enter'], 1, 1],
    [-1, ['Enter'], -1, 0],
  ];
  await withPage(async (wb) => {
    await wb.send('ble_scan_results', threeDevices);
    await wb.nextFrame();
    await wb.page.focus('#deviceListShell');
    for (const [start, keys, want, connects] of cases) {
      await wb.call('selectDevice', start);
      await wb.clearSent();
      for (const key of keys) await wb.page.keyboard.press(key);
      const sent = (await wb.sent()).filter((c) => c.action === 'connect');
      assert.equal((await wb.state()).selectedDevice, want, keys.join(','));
      assert.equal(sent.length, connects, keys.join(','));
      if (connects) assert.deepEqual(sent[0].device, threeDevices[want]);
    }
    const suppressed = await wb.page.evaluate(() =>
      ['ArrowDown', 'ArrowUp', 'Enter', 'a', 'Tab'].map((key) => {
        const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        document.getElementById('deviceListShell').dispatchEvent(event);
        return event.defaultPrevented;
      }),
    );
    assert.deepEqual(suppressed, [true, true, true, false, false]);
  });
});

test('an empty list ignores the arrow keys', async () => {
  await withPage(async (wb) => {
    await wb.page.focus('#deviceListShell');
    await wb.page.keyboard.press('ArrowDown');
    await wb.page.keyboard.press('Enter');
    assert.equal((await wb.state()).selectedDevice, -1);
    assert.deepEqual(await wb.sent(), [{ action: 'ui_ready' }]);
  });
});

test('connecting without a selection logs an error and sends nothing', async () => {
  await withPage(async (wb) => {
    await wb.clearSent();
    await wb.act('connectSelected');
    await wb.nextFrame();
    assert.deepEqual(await wb.sent(), []);
    const last = (await logRows(wb.page)).at(-1);
    assert.deepEqual([last.dir, last.msg], ['ERR', 'Select a BLE peripheral from the device list first.']);
    assert.equal(last.cls.split(' ').includes('err'), true);
  });
});

test('Demo Simulator sends the simulator record whatever the list holds', async () => {
  await withPage(async (wb) => {
    await wb.send('ble_scan_started');
    await wb.send('ble_scan_results', threeDevices);
    await wb.clearSent();
    await wb.page.click('#btnDemoSim');
    const sent = await wb.sent();
    assert.deepEqual(sent, [
      {
        action: 'connect',
        device: {
          name: 'Tarvoni KX-R9 (Demo Simulator)',
          address: 'AA:BB:CC:11:22:33',
          raw_address: 187723559281203,
          rssi: -46,
          is_sim: true,
        },
      },
    ]);
    assert.deepEqual(Object.keys(sent[0].device), ['name', 'address', 'raw_address', 'rssi', 'is_sim']);
    assert.equal(await wb.text('#bleStatusText'), 'Scanning BLE...');
  });
});

test('scan buttons and the filter switch send with the switch state', async () => {
  await withPage(async (wb) => {
    await wb.clearSent();
    await wb.page.click('#btnStartScan');
    await wb.page.click('.fluent-switch');
    await wb.send('ble_scan_started');
    await wb.page.click('.fluent-switch');
    await wb.page.click('#btnStopScan');
    await wb.page.click('#btnDisconnect', { force: true });
    assert.deepEqual(await wb.sent(), [
      { action: 'start_scan', filter_tarvoni: true },
      { action: 'start_scan', filter_tarvoni: false },
      { action: 'stop_scan' },
    ]);
    assert.equal(await wb.page.isChecked('#filterTarvoni'), true);
  });
});

test('command row follows the link and sends trimmed text and chip texts', async () => {
  const controlsDisabled = (page) =>
    page.evaluate(() => [...document.querySelectorAll('.cmd-ctrl, #btnDisconnect')].map((el) => el.disabled));
  await withPage(async (wb) => {
    assert.deepEqual(await controlsDisabled(wb.page), Array(7).fill(true));
    await wb.send('ble_connected', threeDevices[0]);
    assert.deepEqual(await controlsDisabled(wb.page), Array(7).fill(false));
    assert.equal((await wb.state()).bleConnected, true);
    await wb.clearSent();
    await wb.page.fill('#cmdInput', '  <V\t ');
    await wb.page.press('#cmdInput', 'Enter');
    await wb.page.click('#btnSendCmd');
    await wb.page.fill('#cmdInput', '   ');
    await wb.page.click('#btnSendCmd');
    for (const chip of ['<R', '<V', '<I', '<C']) await wb.page.click(`.chip-btn.cmd-ctrl >> text="${chip}"`);
    assert.deepEqual(
      (await wb.sent()).map((c) => c.payload),
      ['<V', '<V', '<R', '<V', '<I', '<C'],
    );
    assert.equal(await wb.page.inputValue('#cmdInput'), '   ');
    await wb.send('ble_error', 'Write failed');
    assert.deepEqual(await controlsDisabled(wb.page), Array(7).fill(false), 'an error keeps the row usable');
    await wb.send('ble_disconnected');
    assert.deepEqual(await controlsDisabled(wb.page), Array(7).fill(true));
    assert.equal((await wb.state()).bleConnected, false);
  });
});

test('link, traffic and error events write their log rows', async () => {
  await withPage(async (wb) => {
    await wb.send('ble_connecting', 'Tarvoni KX-R9 A');
    await wb.send('ble_connected', threeDevices[0]);
    await wb.send('ble_tx', { payload: '<V', timestamp: '14:03:27.415' });
    await wb.send('ble_frame', { raw: 'V:3.30', timestamp: '14:03:27.520', parsed: [] });
    await wb.send('ble_error', { code: 5 });
    await wb.send('ble_error', 'GATT write failed: Unreachable (0x80000013)');
    await wb.send('ble_disconnected');
    await wb.nextFrame();
    const rows = (await logRows(wb.page)).slice(1);
    assert.deepEqual(
      rows.map((r) => [r.dir, r.msg]),
      [
        ['SYS', 'Connecting to Tarvoni KX-R9 A...'],
        ['SYS', 'BLE connected: Tarvoni KX-R9 A [AA:00:00:00:00:01]'],
        ['TX', 'BLE => <V'],
        ['RX', 'BLE <= V:3.30'],
        ['ERR', '[object Object]'],
        ['ERR', 'GATT write failed: Unreachable (0x80000013)'],
        ['SYS', 'BLE disconnected'],
      ],
    );
    assert.deepEqual([rows[2].time, rows[3].time], ['[14:03:27.415]', '[14:03:27.520]']);
    assert.deepEqual(
      rows.map((r) => r.cls.split(' ').find((c) => ['rx', 'tx', 'sys', 'err'].includes(c))),
      ['sys', 'sys', 'tx', 'rx', 'err', 'err', 'sys'],
    );
  });
});

test('while a dropped link is tried again, Disconnect stops the tries', async () => {
  await withPage(async (wb) => {
    await wb.send('ble_connected', threeDevices[0]);
    await wb.send('ble_disconnected');
    assert.equal(await wb.page.isDisabled('#btnDisconnect'), true);
    await wb.send('ble_reconnecting', { device: threeDevices[0], attempt: 1, in_ms: 1000 });
    assert.equal(await wb.page.isDisabled('#btnDisconnect'), false);
    await wb.clearSent();
    await wb.page.click('#btnDisconnect', { force: true });
    assert.deepEqual(await wb.sent(), [{ action: 'disconnect' }]);
    await wb.send('ble_disconnected');
    assert.equal(await wb.page.isDisabled('#btnDisconnect'), true);
  });
});

test('a frame hands its measurements to the meter', async () => {
  await withPage(async (wb) => {
    const parsed = [
      { mode: 'voltage', value: 3.3, raw_value_str: '3.30', unit: 'V', is_open: false, normalized: 0.33 },
    ];
    await wb.send('ble_frame', { raw: 'V:3.30', timestamp: '10:00:00.000', parsed });
    await wb.nextFrame();
    assert.equal(await wb.text('#readoutValue'), '3.30');
    assert.equal((await wb.state()).mode, 'voltage');
    assert.deepEqual(await wb.sent(), [{ action: 'ui_ready' }], 'a reading of another mode sends no set_mode');
  });
});

test('the log keeps the newest 250 rows and counts every row', async () => {
  await withPage(async (wb) => {
    await wb.page.evaluate(() => {
      for (let i = 1; i <= 249; i++) window.__workbenchTest.appendBleLog('RX', 'row ' + i, 't');
    });
    await wb.nextFrame();
    let rows = await logRows(wb.page);
    assert.equal(rows.length, 250);
    assert.equal(rows[0].msg, 'Workbench initialized. Press F5 or click Start Scan to discover BLE devices.');
    await wb.call('appendBleLog', 'RX', 'row 250', 't');
    await wb.nextFrame();
    rows = await logRows(wb.page);
    assert.equal(rows.length, 250);
    assert.deepEqual([rows[0].msg, rows.at(-1).msg], ['row 1', 'row 250']);
    assert.equal(await wb.text('#bleLogCountBadge'), '251');
    // A burst between two frames: one batch, the newest rows, exact count.
    await wb.page.evaluate(() => {
      for (let i = 0; i < 20000; i++) window.onBackendEvent({ event: 'ble_tx', payload: { payload: 'b' + i, timestamp: 't' } });
    });
    await wb.nextFrame();
    rows = await logRows(wb.page);
    assert.equal(rows.length, 250);
    assert.deepEqual([rows[0].msg, rows.at(-1).msg], ['BLE => b19750', 'BLE => b19999']);
    assert.equal(await wb.text('#bleLogCountBadge'), '20251');
    const atEnd = await wb.page.evaluate(() => {
      const t = document.getElementById('logTerminal');
      return t.scrollHeight - t.clientHeight - t.scrollTop <= 1;
    });
    assert.equal(atEnd, true, 'the log scrolls to its end');
  });
});

test('clearing the BLE log drops rows still waiting for their frame', async () => {
  await withPage(async (wb) => {
    await wb.page.evaluate(() => {
      const test = window.__workbenchTest;
      test.appendBleLog('SYS', 'before clear');
      test.actions.clearActiveLog();
      test.appendBleLog('SYS', 'after clear');
    });
    await wb.nextFrame();
    assert.deepEqual((await logRows(wb.page)).map((r) => r.msg), ['after clear']);
    assert.equal(await wb.text('#bleLogCountBadge'), '1');
    await wb.page.keyboard.press('Control+L');
    await wb.nextFrame();
    assert.deepEqual(await logRows(wb.page), []);
    assert.equal(await wb.text('#bleLogCountBadge'), '0');
  });
});

test('window-wide keys', async () => {
  // [key init, default suppressed, commands sent]
  const cases = [
    [{ key: 'F11' }, true, [{ action: 'toggle_fullscreen' }]],
    [{ key: 'F5' }, true, [{ action: 'start_scan', filter_tarvoni: true }]],
    [{ key: 'r', ctrlKey: true }, true, []],
    [{ key: 'R', ctrlKey: true, shiftKey: true }, true, []],
    [{ key: 'r', metaKey: true }, true, []],
    [{ key: 'l', ctrlKey: true }, true, []],
    [{ key: 'L', metaKey: true }, true, []],
    [{ key: 'r' }, false, []],
    [{ key: 'Escape' }, false, []],
  ];
  await withPage(async (wb) => {
    for (const [init, suppressed, commands] of cases) {
      await wb.clearSent();
      assert.equal(await pressOnWindow(wb.page, init), suppressed, JSON.stringify(init));
      assert.deepEqual(await wb.sent(), commands, JSON.stringify(init));
    }
  });
});

test('F5 scans only while no scan runs and never reloads', async () => {
  await withPage(async (wb) => {
    await wb.page.evaluate(() => {
      window.__marker = 'still here';
    });
    await wb.page.click('.fluent-switch');
    await wb.send('ble_scan_started');
    await wb.clearSent();
    await wb.page.keyboard.press('F5');
    assert.deepEqual(await wb.sent(), []);
    await wb.send('ble_scan_finished');
    await wb.page.keyboard.press('F5');
    await wb.page.keyboard.press('Control+R');
    assert.deepEqual(await wb.sent(), [{ action: 'start_scan', filter_tarvoni: false }]);
    assert.equal(await wb.page.evaluate(() => window.__marker), 'still here');
  });
});

test('Escape closes the open settings flyout', async () => {
  await withPage(async (wb) => {
    await wb.page.click('#btnUartSettings');
    assert.equal(await wb.page.isVisible('#uartSettingsPanel'), true);
    await wb.page.keyboard.press('Escape');
    assert.equal(await wb.page.isVisible('#uartSettingsPanel'), false);
    await wb.page.keyboard.press('Escape');
    assert.equal(await wb.page.isVisible('#uartSettingsPanel'), false);
  });
});

// The consoles open the page's own menu instead (tests/page/access.test.mjs).
test("the browser's context menu opens only over text fields and the readout", async () => {
  const cases = [
    ['#cmdInput', true],
    ['#uartCmdInput', true],
    ['#logTerminal', false],
    ['#uartTerminal', false],
    ['#readoutValue', true],
    ['#btnStartScan', false],
    ['#deviceList', false],
    ['#consoleTitle', false],
    ['#uartShowHex', false],
    ['#trendCanvas', false],
  ];
  await withPage(async (wb) => {
    await wb.nextFrame();
    const got = await wb.page.evaluate(
      (selectors) =>
        selectors.map((s) => {
          const target = document.querySelector(s);
          const inner = target.querySelector('.log-msg') || target;
          return inner.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
        }),
      cases.map((c) => c[0]),
    );
    assert.deepEqual(got, cases.map((c) => c[1]));
  });
});

test('unknown and malformed events change nothing and stop nothing', async () => {
  const bad = [
    null,
    42,
    'ble_scan_started',
    {},
    { event: 7 },
    { event: 'BLE_SCAN_STARTED' },
    { event: 'toString' },
    { event: '__proto__' },
    { event: 'toggle_fullscreen' },
    { event: 'exit_app' },
    { event: 'ble_scan_results', payload: { length: 3 } },
    { event: 'ble_scan_results', payload: [null, 5, 'x'] },
    { event: 'ble_connected' },
    { event: 'ble_connected', payload: null },
    { event: 'ble_tx', payload: 'not a record' },
    { event: 'ble_frame', payload: { raw: 'x', parsed: 'not a list' } },
    { event: 'ble_frame', payload: { raw: 'x', parsed: [null, 3] } },
    { event: 'window_info', payload: null },
  ];
  await withPage(async (wb) => {
    const threw = await wb.page.evaluate((events) => {
      const failures = [];
      for (const e of events) {
        try {
          window.onBackendEvent(e);
        } catch (err) {
          failures.push(String(err));
        }
      }
      return failures;
    }, bad);
    assert.deepEqual(threw, []);
    await wb.nextFrame();
    await wb.send('ble_scan_results', threeDevices);
    await wb.nextFrame();
    assert.equal(await wb.page.locator('#deviceList .device-item').count(), 3);
    assert.deepEqual(await wb.sent(), [{ action: 'ui_ready' }]);
  });
});
