// The kept settings: applied member by member when the host sends them, and each change the
// user makes saved back as save_settings with its area alone.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage, withKept } = useWorkbench({ before, after });

const KEPT = {
  serial: {
    port: '/dev/ttyACM3',
    baud: 9600,
    data_bits: 7,
    parity: 'even',
    stop_bits: '2',
    flow: 'rts_cts',
    dtr: false,
    rts: false,
    telemetry: false,
    line_ending: 'lf',
    hex_send: true,
    hex_view: true,
    auto_scroll: false,
  },
  ble: { filter: false, last_board: { name: 'Tarvoni KX-R9', address: 'D8:3A:DD:01:02:0F' } },
  links: { auto_reconnect: false },
  meter: { link: 'uart', uart: { mode: 'current', sub_modes: { current: '5.0v', voltage: 'bipolar' } }, ble: { mode: 'voltage' } },
  layout: { col: 40, row: 55.5, console_tab: 'uart' },
  a_newer_program: { kept: true },
};

// Each kept control as the page shows it: [selector, value or checked].
const CONTROLS = [
  ['#uartCustomPort', '/dev/ttyACM3'],
  ['#uartBaudSelect', '9600'],
  ['#uartDataBitsSelect', '7'],
  ['#uartParitySelect', 'even'],
  ['#uartStopBitsSelect', '2'],
  ['#uartFlowSelect', 'rts_cts'],
  ['#uartDtrCheck', false],
  ['#uartRtsCheck', false],
  ['#uartSyncGaugeCheck', false],
  ['#uartLineEnding', 'lf'],
  ['#uartHexSend', true],
  ['#uartShowHex', true],
  ['#uartAutoScroll', false],
  ['#filterTarvoni', false],
  ['#autoReconnectCheck', false],
];

const shown = (w) =>
  w.page.evaluate(
    (selectors) =>
      selectors.map((s) => {
        const el = document.querySelector(s);
        return el.type === 'checkbox' ? el.checked : el.value;
      }),
    CONTROLS.map(([s]) => s),
  );

const splitters = (w) =>
  w.page.evaluate(() => [document.getElementById('paneLeft').style.width, document.getElementById('blePane').style.flexBasis]);

// A click on a control the shown console tab hides.
const clickHidden = (w, id) => w.page.evaluate((i) => document.getElementById(i).click(), id);

const saves = async (w) => (await w.sent()).filter((c) => c.action === 'save_settings').map((c) => c.settings);


describe('applying', () => {
  test('every kept member comes back, and applying saves nothing', async () => {
    await withKept(KEPT, async (w) => {
      assert.deepEqual(await shown(w), CONTROLS.map(([, v]) => v));
      const state = await w.state();
      assert.equal(state.mode, 'current');
      assert.equal(state.subModes.current, '5.0v');
      assert.equal(state.subModes.voltage, 'bipolar');
      assert.equal(state.consoleTab, 'uart');
      assert.equal(state.uartConfig.port_name, '/dev/ttyACM3');
      assert.equal(await w.text('#uartCfgSummaryBadge'), '/dev/ttyACM3 • 9600 7E2');
      // The list shows the kept port as the one that opens, not the system's first.
      assert.equal(await w.page.inputValue('#uartPortSelect'), '/dev/ttyACM3');
      assert.deepEqual(await splitters(w), ['40%', '55.5%']);
      assert.deepEqual(await saves(w), []);
    });
  });

  test('a member of the wrong type or out of range falls back alone', async () => {
    const wrong = {
      serial: { ...KEPT.serial, baud: 'fast', data_bits: 12, parity: 7, dtr: 'no', port: ['/dev/x'] },
      links: 'off',
      meter: { link: 'usb', ble: { mode: 'volume', sub_modes: { resistance: 'linear', current: 5 } } },
      layout: { col: '40', row: 99, console_tab: 'tty' },
      ble: { filter: 0, last_board: 'D8' },
    };
    await withKept(wrong, async (w) => {
      const expected = new Map(CONTROLS);
      for (const [selector, fallback] of [
        ['#uartCustomPort', ''],
        ['#uartBaudSelect', '115200'],
        ['#uartDataBitsSelect', '8'],
        ['#uartParitySelect', 'none'],
        ['#uartDtrCheck', true],
        ['#filterTarvoni', true],
        ['#autoReconnectCheck', true],
      ]) {
        expected.set(selector, fallback);
      }
      assert.deepEqual(await shown(w), [...expected.values()]);
      const state = await w.state();
      assert.equal(state.mode, 'resistance');
      assert.equal(state.subModes.resistance, 'linear');
      assert.equal(state.subModes.current, '3.3v');
      assert.equal(state.consoleTab, 'ble');
      // Past its bound a splitter goes to the bound.
      assert.deepEqual(await splitters(w), ['', '68%']);
    });
  });

  test('settings that are no object change nothing', async () => {
    for (const kept of [null, [], 'x', 7]) {
      await withKept(kept, async (w) => {
        assert.deepEqual(await shown(w), ['', '115200', '8', 'none', '1', 'none', true, true, true, 'crlf', false, false, true, true, true]);
      });
    }
  });

  test('a settings error is an ERR row in the BLE log', async () => {
    await withKept({}, async (w) => {
      await w.send('settings_error', 'Settings not saved: cannot write /x/settings.json: Not a directory (Error 20)');
      await w.nextFrame();
      const last = await w.page.evaluate(() => {
        const rows = document.getElementById('logTerminal').children;
        const row = rows[rows.length - 1];
        return [row.children[1].textContent, row.children[2].textContent];
      });
      assert.deepEqual(last, ['ERR', 'Settings not saved: cannot write /x/settings.json: Not a directory (Error 20)']);
    });
  });

  test('the last used board is listed first and marked', async () => {
    await withKept(KEPT, async (w) => {
      const device = (name, address) => ({ name, address, raw_address: 1, rssi: -50, is_sim: false });
      await w.send('ble_scan_started');
      await w.send('ble_scan_results', [device('Other', 'AA:00:00:00:00:01'), device('Tarvoni KX-R9', 'D8:3A:DD:01:02:0F')]);
      await w.nextFrame();
      const rows = await w.page.evaluate(() =>
        [...document.querySelectorAll('#deviceList .device-item')].map((r) => r.querySelector('.device-name').textContent),
      );
      assert.deepEqual(rows, ['Tarvoni KX-R9last used', 'Other']);
    });
  });
});

describe('saving', () => {
  test('nothing is saved before the kept settings came', async () => {
    await withPage(async (w) => {
      await w.page.click('#btnUartSettings');
      await w.page.selectOption('#uartBaudSelect', '9600');
      await w.page.click('[data-mode="voltage"]');
      assert.deepEqual(await saves(w), []);
    });
  });

  test('each change saves its own area', async () => {
    const serial = (changes) => ({
      serial: {
        port: '',
        baud: 115200,
        data_bits: 8,
        parity: 'none',
        stop_bits: '1',
        flow: 'none',
        dtr: true,
        rts: true,
        telemetry: true,
        line_ending: 'crlf',
        hex_send: false,
        hex_view: false,
        auto_scroll: true,
        ...changes,
      },
    });
    const cases = [
      ['a baud rate', (w) => w.page.selectOption('#uartBaudSelect', '57600'), [serial({ baud: 57600 })]],
      ['a typed port', (w) => w.page.fill('#uartCustomPort', '/dev/ttyUSB1'), [serial({ port: '/dev/ttyUSB1' })]],
      ['DTR', (w) => w.page.click('#uartDtrCheck'), [serial({ dtr: false })]],
      ['HEX view', (w) => clickHidden(w, 'uartShowHex'), [serial({ hex_view: true })]],
      ['auto-reconnect', (w) => w.page.click('#autoReconnectCheck'), [{ links: { auto_reconnect: false } }]],
      ['the filter', (w) => w.page.click('#filterTarvoni'), [{ ble: { filter: false } }]],
      [
        'a mode',
        (w) => w.page.click('[data-mode="voltage"]'),
        [{ meter: { link: 'ble', ble: { mode: 'voltage', sub_modes: { resistance: 'nonlinear', voltage: 'unipolar', current: '3.3v', capacitance: '1khz' } } } }],
      ],
      [
        'a sub-mode',
        (w) => w.page.click('#hwSubModeBtn'),
        [{ meter: { link: 'ble', ble: { mode: 'resistance', sub_modes: { resistance: 'linear', voltage: 'unipolar', current: '3.3v', capacitance: '1khz' } } } }],
      ],
      ['the console tab', (w) => w.page.click('#tabBtnUart'), [{ layout: { console_tab: 'uart' } }]],
      [
        'a board connected',
        (w) => w.send('ble_connected', { name: 'KX', address: 'D8:3A:DD:01:02:0F', raw_address: 1, rssi: -60, is_sim: false }),
        [{ ble: { last_board: { name: 'KX', address: 'D8:3A:DD:01:02:0F' } } }],
      ],
      ['the simulator connected', (w) => w.send('ble_connected', { name: 'Sim', address: 'AA', raw_address: 1, rssi: -46, is_sim: true }), []],
    ];
    for (const [name, change, expected] of cases) {
      await withKept({}, async (w) => {
        await w.page.click('#btnUartSettings');
        await w.clearSent();
        await change(w);
        const saved = await saves(w);
        // A typed port is saved as it is typed: the last save holds all of it.
        assert.deepEqual(name === 'a typed port' ? saved.slice(-1) : saved, expected, name);
      });
    }
  });

  test('a dragged splitter saves where it was left', async () => {
    await withKept({}, async (w) => {
      const box = await w.page.locator('#colSplitter').boundingBox();
      const body = await w.page.locator('#workbenchBody').boundingBox();
      await w.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await w.page.mouse.down();
      await w.page.mouse.move(body.x + body.width * 0.5, box.y + box.height / 2);
      await w.page.mouse.up();
      const saved = await saves(w);
      assert.equal(saved.length, 1);
      assert.equal(saved[0].layout.console_tab, 'ble');
      assert.ok(Math.abs(saved[0].layout.col - 50) < 1, String(saved[0].layout.col));
    });
  });
});
