// The serial console driven by injected serial events: settings and summary, port list,
// connect toggles and link surfaces, control lines, sending, terminal rows and caps,
// console tabs, clearing and the flyout's closing rules.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

const PORT_CONFIG = {
  port_name: '/dev/ttyUSB0',
  baud_rate: 921600,
  data_bits: 8,
  parity: 'even',
  stop_bits: '2',
  flow_control: 'xon_xoff',
  dtr: true,
  rts: false,
  parse_telemetry: true,
};

// Opens the page, lets its start-up frame pass and forgets its start-up command.
const withConsole = (fn) =>
  withPage(async (w) => {
    await w.nextFrame();
    await w.clearSent();
    await fn(w);
  });

// Rows of a terminal as [time, direction, direction class, message text, hex suffix or null].
function rows(w, id) {
  return w.page.evaluate(
    (terminal) =>
      [...document.getElementById(terminal).children].map((row) => {
        const [time, dir, msg] = row.children;
        const hex = msg.querySelector('.log-hex');
        return [time.textContent, dir.textContent, dir.classList[1], msg.textContent, hex ? hex.textContent : null];
      }),
    id,
  );
}

async function openFlyout(w) {
  if (!(await w.state()).settingsOpen) await w.page.click('#btnUartSettings');
}

describe('settings', () => {
  test('the flyout gives the configuration and the summary badge', async () => {
    const cases = [
      // [custom port, baud, data bits, parity, stop bits, flow, config members that differ, badge]
      ['', '115200', '8', 'none', '1', 'none', {}, '115200 8N1'],
      ['', '9600', '7', 'even', '1.5', 'none', { baud_rate: 9600, data_bits: 7, parity: 'even', stop_bits: '1.5' }, '9600 7E1.5'],
      ['', '230400', '6', 'odd', '2', 'rts_cts', { baud_rate: 230400, data_bits: 6, parity: 'odd', stop_bits: '2', flow_control: 'rts_cts' }, '230400 6O2'],
      ['', '57600', '5', 'mark', '1', 'xon_xoff', { baud_rate: 57600, data_bits: 5, parity: 'mark', flow_control: 'xon_xoff' }, '57600 5M1'],
      ['  COM12 ', '9600', '8', 'space', '1.5', 'none', { port_name: 'COM12', baud_rate: 9600, parity: 'space', stop_bits: '1.5' }, 'COM12 • 9600 8S1.5'],
    ];
    await withConsole(async (w) => {
      assert.equal(await w.text('#uartCfgSummaryBadge'), '115200 8N1');
      await openFlyout(w);
      const base = {
        port_name: '',
        baud_rate: 115200,
        data_bits: 8,
        parity: 'none',
        stop_bits: '1',
        flow_control: 'none',
        dtr: true,
        rts: true,
        parse_telemetry: true,
      };
      for (const [custom, baud, bits, parity, stop, flow, differs, badge] of cases) {
        await w.page.fill('#uartCustomPort', custom);
        await w.page.selectOption('#uartBaudSelect', baud);
        await w.page.selectOption('#uartDataBitsSelect', bits);
        await w.page.selectOption('#uartParitySelect', parity);
        await w.page.selectOption('#uartStopBitsSelect', stop);
        await w.page.selectOption('#uartFlowSelect', flow);
        assert.deepEqual((await w.state()).uartConfig, { ...base, ...differs });
        assert.equal(await w.text('#uartCfgSummaryBadge'), badge);
      }
    });
  });

  test('the port list: empty, filled, choices kept, manual names winning, descriptions as text', async () => {
    await withConsole(async (w) => {
      await w.page.click('#btnUartSettings');
      await w.page.click('#btnRefreshPorts');
      assert.deepEqual(await w.sent(), [{ action: 'uart_list_ports' }, { action: 'uart_list_ports' }]);
      const options = () =>
        w.page.evaluate(() => {
          const select = document.getElementById('uartPortSelect');
          return {
            options: [...select.options].map((o) => [o.value, o.textContent]),
            value: select.value,
            custom: document.getElementById('uartCustomPort').value,
            badge: document.getElementById('uartCfgSummaryBadge').textContent,
          };
        });
      const steps = [
        [
          'empty list',
          () => w.send('uart_ports', []),
          { options: [['', 'No COM ports detected']], value: '', custom: '', badge: '115200 8N1' },
        ],
        [
          'first port chosen and copied',
          () =>
            w.send('uart_ports', [
              { port_name: 'COM3', description: 'USB Serial Device' },
              { port_name: 'COM7', description: '<img src=x onerror=alert(1)>' },
            ]),
          {
            options: [
              ['COM3', 'COM3 — USB Serial Device'],
              ['COM7', 'COM7 — <img src=x onerror=alert(1)>'],
            ],
            value: 'COM3',
            custom: 'COM3',
            badge: 'COM3 • 115200 8N1',
          },
        ],
        [
          'a list choice goes into the manual field',
          () => w.page.selectOption('#uartPortSelect', 'COM7'),
          { value: 'COM7', custom: 'COM7', badge: 'COM7 • 115200 8N1' },
        ],
        [
          'a refresh that still lists the choice keeps it',
          () =>
            w.send('uart_ports', [
              { port_name: 'COM3', description: 'a' },
              { port_name: 'COM7', description: 'b' },
            ]),
          { value: 'COM7', custom: 'COM7' },
        ],
        [
          'a port unplugged goes from the list, and is chosen again when it comes back',
          async () => {
            await w.send('uart_ports', [{ port_name: 'COM3', description: 'a' }]);
            await w.send('uart_ports', [
              { port_name: 'COM3', description: 'a' },
              { port_name: 'COM7', description: 'b' },
            ]);
          },
          { value: 'COM7', custom: 'COM7' },
        ],
        [
          'a typed name that is not listed is shown in the list as typed',
          () => w.page.fill('#uartCustomPort', 'COM12'),
          {
            options: [
              ['COM12', 'Typed port'],
              ['COM3', 'COM3 — a'],
              ['COM7', 'COM7 — b'],
            ],
            value: 'COM12',
            custom: 'COM12',
          },
        ],
        [
          'a typed name survives a refresh that does not list it',
          () => w.send('uart_ports', [{ port_name: 'COM3', description: 'a' }]),
          {
            options: [
              ['COM12', 'Typed port'],
              ['COM3', 'COM3 — a'],
            ],
            value: 'COM12',
            custom: 'COM12',
            badge: 'COM12 • 115200 8N1',
          },
        ],
        [
          'typing a listed name chooses it, and the typed option goes',
          () => w.page.fill('#uartCustomPort', ' COM3'),
          { options: [['COM3', 'COM3 — a']], value: 'COM3', custom: ' COM3' },
        ],
        [
          'a list choice drops the typed option',
          async () => {
            await w.page.fill('#uartCustomPort', 'COM12');
            await w.send('uart_ports', [
              { port_name: 'COM3', description: 'a' },
              { port_name: 'COM7', description: 'b' },
            ]);
            await w.page.selectOption('#uartPortSelect', 'COM7');
          },
          {
            options: [
              ['COM3', 'COM3 — a'],
              ['COM7', 'COM7 — b'],
            ],
            value: 'COM7',
            custom: 'COM7',
          },
        ],
        [
          'a typed name comes back from the list as typed',
          () => w.page.fill('#uartCustomPort', 'COM12'),
          { value: 'COM12', custom: 'COM12' },
        ],
      ];
      for (const [name, act, expected] of steps) {
        await act();
        const got = await options();
        for (const key of Object.keys(expected)) assert.deepEqual(got[key], expected[key], `${name}: ${key}`);
      }
      assert.equal(await w.page.evaluate(() => document.querySelectorAll('img').length), 0);
      assert.equal((await w.state()).uartConfig.port_name, 'COM12');
      assert.deepEqual(w.errors, []);
    });
  });
});

describe('link', () => {
  test('a connect toggle without a port name opens the flyout on the UART console and refuses', async () => {
    await withConsole(async (w) => {
      await w.send('uart_ports', []);
      await w.act('toggleUartConnection');
      await w.nextFrame();
      const got = await w.page.evaluate(() => {
        const state = window.__workbenchTest.state();
        return {
          tab: state.consoleTab,
          pane: document.getElementById('paneUartConsole').classList.contains('active'),
          flyout: state.settingsOpen,
        };
      });
      assert.deepEqual(got, { tab: 'uart', pane: true, flyout: true });
      const last = (await rows(w, 'uartTerminal')).at(-1);
      assert.deepEqual(last.slice(1, 4), ['ERR', 'err', 'Please select or enter a COM port in UART Settings first.']);
      // Not even uart_list_ports: its answer would write a port into the field for the next click.
      assert.deepEqual(await w.sent(), []);
      assert.equal(await w.page.inputValue('#uartCustomPort'), '');
    });
  });

  test('connecting sends the configuration in member order and waits for the answer', async () => {
    await withConsole(async (w) => {
      await openFlyout(w);
      await w.page.fill('#uartCustomPort', 'COM12');
      await w.page.selectOption('#uartBaudSelect', '9600');
      await w.page.selectOption('#uartStopBitsSelect', '1.5');
      await w.page.selectOption('#uartFlowSelect', 'rts_cts');
      await w.page.uncheck('#uartRtsCheck');
      await w.clearSent();
      await w.page.click('#btnUartConnectToggle');
      await w.nextFrame();
      assert.deepEqual(
        (await w.sent()).map((m) => JSON.stringify(m)),
        [
          '{"action":"uart_connect","uart_config":{"port_name":"COM12","baud_rate":9600,"data_bits":8,' +
            '"parity":"none","stop_bits":"1.5","flow_control":"rts_cts","dtr":true,"rts":false,"parse_telemetry":true}}',
        ],
      );
      assert.equal((await rows(w, 'uartTerminal')).at(-1)[3], 'Opening COM12 @ 9600 8N1.5 (Flow: RTS_CTS)...');
      assert.equal((await w.state()).uartConnected, false);
      assert.equal(await w.text('#btnUartConnectToggle'), 'Connect UART');
    });
  });

  test('the surfaces follow uart_connected, uart_error and uart_disconnected', async () => {
    const surfaces = (page) =>
      page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        return {
          tabDot: el('uartTabDot').classList.contains('online'),
          bannerDot: el('uartBannerDot').classList.contains('online'),
          tabBadge: el('uartTabBadge').textContent,
          banner: el('uartStatusBanner').textContent,
          toggle: [el('btnUartConnectToggle').textContent, el('btnUartConnectToggle').className],
          inline: [el('btnUartInlineToggle').textContent, el('btnUartInlineToggle').className],
          pill: el('uartHeaderPill').className,
          pillText: el('uartHeaderText').textContent,
          footer: el('footerUartText').textContent,
          controls: [...document.querySelectorAll('.uart-ctrl')].map((c) => !c.disabled),
          flyout: window.__workbenchTest.state().settingsOpen,
        };
      });
    const closed = {
      tabDot: false,
      bannerDot: false,
      tabBadge: 'OFF',
      banner: 'UART Disconnected — Open "UART Settings" to configure COM port',
      toggle: ['Connect UART', 'btn btn-accent'],
      inline: ['Connect', 'btn'],
      pill: 'status-pill',
      pillText: 'UART Disconnected',
      footer: 'UART: Disconnected',
      controls: Array(7).fill(false),
      flyout: false,
    };
    await withConsole(async (w) => {
      assert.deepEqual(await surfaces(w.page), closed, 'at load');
      await openFlyout(w);
      await w.send('uart_connected', PORT_CONFIG);
      await w.nextFrame();
      const opened = {
        tabDot: true,
        bannerDot: true,
        tabBadge: '/dev/ttyUSB0',
        banner: 'Connected: /dev/ttyUSB0 @ 921600 8E2 | Flow: XON_XOFF',
        toggle: ['Disconnect UART', 'btn btn-danger'],
        inline: ['Disconnect', 'btn btn-danger'],
        pill: 'status-pill connected',
        pillText: 'UART: /dev/ttyUSB0 (921600)',
        footer: 'UART: /dev/ttyUSB0 @ 921600 8E2',
        controls: Array(7).fill(true),
        flyout: false,
      };
      assert.deepEqual(await surfaces(w.page), opened, 'after uart_connected');
      assert.equal(
        (await rows(w, 'uartTerminal')).at(-1)[3],
        'UART connected: /dev/ttyUSB0 @ 921600 8E2 (Flow: XON_XOFF, DTR=ON, RTS=OFF)',
      );
      await w.send('uart_error', 'Write failed (Error 5)');
      await w.nextFrame();
      assert.deepEqual((await rows(w, 'uartTerminal')).at(-1).slice(1, 4), ['ERR', 'err', 'Write failed (Error 5)']);
      assert.deepEqual(await surfaces(w.page), opened, 'an error leaves the link state');
      await w.clearSent();
      await w.page.click('#tabBtnUart');
      await w.page.click('#btnUartInlineToggle');
      assert.deepEqual(await w.sent(), [{ action: 'uart_disconnect' }]);
      await w.send('uart_disconnected');
      await w.nextFrame();
      assert.deepEqual(await surfaces(w.page), closed, 'after uart_disconnected');
      assert.equal((await rows(w, 'uartTerminal')).at(-1)[3], 'UART port disconnected.');
    });
  });

  test('a port that went away says Reconnecting… until it is back; the toggles stop the tries', async () => {
    const surfaces = (page) =>
      page.evaluate(() => {
        const el = (id) => document.getElementById(id);
        return {
          pill: [el('uartHeaderPill').className, el('uartHeaderText').textContent],
          footer: el('footerUartText').textContent,
          toggles: [el('btnUartConnectToggle').textContent, el('btnUartInlineToggle').textContent],
        };
      });
    await withConsole(async (w) => {
      await w.send('uart_connected', PORT_CONFIG);
      await w.send('uart_error', 'UART read error on /dev/ttyUSB0: Input/output error (Error 5)');
      await w.send('uart_disconnected');
      await w.send('uart_reconnecting', { port_name: '/dev/ttyUSB0' });
      await w.nextFrame();
      assert.deepEqual(await surfaces(w.page), {
        pill: ['status-pill scanning', 'UART Reconnecting…'],
        footer: 'UART: Reconnecting to /dev/ttyUSB0…',
        toggles: ['Stop Reconnecting', 'Stop'],
      });
      assert.equal((await rows(w, 'uartTerminal')).at(-1)[3], 'Reconnecting to /dev/ttyUSB0 once it is back...');
      await w.clearSent();
      await w.page.click('#tabBtnUart');
      await w.page.click('#btnUartInlineToggle');
      assert.deepEqual(await w.sent(), [{ action: 'uart_disconnect' }]);
      await w.send('uart_connected', PORT_CONFIG);
      await w.nextFrame();
      assert.deepEqual((await surfaces(w.page)).pill, ['status-pill connected', 'UART: /dev/ttyUSB0 (921600)']);
      await w.send('uart_reconnecting', { port_name: '/dev/ttyUSB0' });
      await w.send('uart_disconnected');
      await w.nextFrame();
      assert.deepEqual(await surfaces(w.page), {
        pill: ['status-pill', 'UART Disconnected'],
        footer: 'UART: Disconnected',
        toggles: ['Connect UART', 'Connect'],
      });
    });
  });

  test('control lines go out only while a port is open; the sync switch always', async () => {
    await withConsole(async (w) => {
      await openFlyout(w);
      await w.clearSent();
      const rowsBefore = (await rows(w, 'uartTerminal')).length;
      await w.page.uncheck('#uartDtrCheck');
      await w.page.uncheck('#uartSyncGaugeCheck');
      await w.nextFrame();
      assert.deepEqual(await w.sent(), [{ action: 'uart_set_telemetry_sync', parse_telemetry: false }]);
      assert.equal((await rows(w, 'uartTerminal')).length, rowsBefore, 'nothing logged while closed');
      await w.send('uart_connected', PORT_CONFIG);
      await openFlyout(w);
      await w.clearSent();
      await w.page.uncheck('#uartRtsCheck');
      await w.page.check('#uartSyncGaugeCheck');
      await w.nextFrame();
      assert.deepEqual(await w.sent(), [
        { action: 'uart_set_lines', dtr: false, rts: false },
        { action: 'uart_set_telemetry_sync', parse_telemetry: true },
      ]);
      assert.equal((await rows(w, 'uartTerminal')).at(-1)[3], 'Setting hardware lines: DTR=OFF, RTS=OFF');
    });
  });
});

describe('sending', () => {
  test('the send bar and the quick chips', async () => {
    const cases = [
      // [field text, HEX Send, line ending, how, message sent or null]
      ['<R', false, 'crlf', 'button', { payload: '<R', line_ending: 'crlf', is_hex: false }],
      ['   ', false, 'lf', 'enter', { payload: '   ', line_ending: 'lf', is_hex: false }],
      ['', false, 'crlf', 'button', null],
      ['', false, 'crlf', 'enter', null],
      ['48 65 6C 6C 6F', true, 'cr', 'button', { payload: '48 65 6C 6C 6F', line_ending: 'cr', is_hex: true }],
      [' a b ', false, 'none', 'enter', { payload: ' a b ', line_ending: 'none', is_hex: false }],
      ['x', true, 'none', 'chip', { payload: 'HELP', line_ending: 'none', is_hex: false }],
    ];
    await withConsole(async (w) => {
      await w.send('uart_connected', PORT_CONFIG);
      await w.page.click('#tabBtnUart');
      for (const [text, hex, ending, how, expected] of cases) {
        await w.page.fill('#uartCmdInput', text);
        await w.page.setChecked('#uartHexSend', hex);
        await w.page.selectOption('#uartLineEnding', ending);
        await w.clearSent();
        if (how === 'button') await w.page.click('#btnUartSend');
        else if (how === 'enter') await w.page.press('#uartCmdInput', 'Enter');
        else await w.page.click('.chip-btn.uart-ctrl[data-cmd="HELP"]');
        const name = `${JSON.stringify(text)} by ${how}`;
        assert.deepEqual(await w.sent(), expected ? [{ action: 'uart_send', ...expected }] : [], name);
        assert.equal(await w.page.inputValue('#uartCmdInput'), text, `${name} keeps the field`);
      }
      assert.equal(await w.text('#uartTxBytes'), '0', 'the counter waits for uart_tx');
    });
  });
});

describe('terminal', () => {
  test('rows, HEX suffix from the moment it is on, counters and literal text', async () => {
    await withConsole(async (w) => {
      await w.send('uart_tx', { payload: '<R', hex: '3C 52 0D 0A', byte_len: 4, timestamp: '10:00:00.001' });
      await w.page.click('#tabBtnUart');
      await w.page.check('#uartShowHex');
      await w.send('uart_rx', { raw: 'R: 1.00', hex: '52 3A', byte_len: 7, timestamp: '10:00:00.002', parsed: [] });
      await w.send('uart_rx', { raw: '<b>bold</b> & more', hex: '', timestamp: '10:00:00.003', parsed: [] });
      await w.send('uart_tx', { payload: 'HELP', hex: '48 45 4C 50', byte_len: 4, timestamp: '10:00:00.004' });
      await w.nextFrame();
      const got = await rows(w, 'uartTerminal');
      assert.match(got[0][0], /^\[\d\d:\d\d:\d\d\]$/, 'the start-up row carries the wall clock');
      assert.deepEqual(got[0].slice(1, 3), ['SYS', 'sys']);
      assert.deepEqual(got.slice(1), [
        ['[10:00:00.001]', 'TX', 'tx', 'UART => <R', null],
        ['[10:00:00.002]', 'RX', 'rx', 'UART <= R: 1.00[52 3A]', '[52 3A]'],
        ['[10:00:00.003]', 'RX', 'rx', 'UART <= <b>bold</b> & more', null],
        ['[10:00:00.004]', 'TX', 'tx', 'UART => HELP[48 45 4C 50]', '[48 45 4C 50]'],
      ]);
      assert.equal(await w.page.evaluate(() => document.querySelectorAll('#uartTerminal b').length), 0);
      assert.equal(await w.text('#uartRxBytes'), '7', 'an absent byte_len counts 0');
      assert.equal(await w.text('#uartTxBytes'), '8');
    });
  });

  test('a burst between two frames keeps the newest 300 rows and exact counters', async () => {
    await withConsole(async (w) => {
      await w.page.evaluate(() => {
        for (let i = 0; i < 1000; i++) {
          window.onBackendEvent({
            event: 'uart_rx',
            payload: { raw: 'line ' + i, hex: '', byte_len: i % 7, timestamp: 't' + i, parsed: [] },
          });
        }
      });
      await w.nextFrame();
      let expectedBytes = 0;
      for (let i = 0; i < 1000; i++) expectedBytes += i % 7;
      const got = await rows(w, 'uartTerminal');
      assert.equal(got.length, 300);
      assert.equal(got[0][3], 'UART <= line 700');
      assert.equal(got.at(-1)[3], 'UART <= line 999');
      assert.equal(await w.text('#uartRxBytes'), String(expectedBytes));
      assert.equal((await w.state()).uartRows, 1001);
      // The 301st row removes the first.
      await w.send('uart_error', 'one more');
      await w.nextFrame();
      const after = await rows(w, 'uartTerminal');
      assert.equal(after.length, 300);
      assert.equal(after[0][3], 'UART <= line 701');
    });
  });

  test('a flood over many frames keeps rows in order and settles on exactly the newest 300', async () => {
    await withConsole(async (w) => {
      await w.page.click('#tabBtnUart');
      const burst = (from) =>
        w.page.evaluate((start) => {
          for (let i = start; i < start + 2000; i++) {
            window.onBackendEvent({ event: 'uart_rx', payload: { raw: String(i), hex: '', byte_len: 3, timestamp: 't', parsed: [] } });
          }
        }, from);
      // Shown rows as their line numbers, and the counters as held.
      const state = () =>
        w.page.evaluate(() => ({
          lines: [...document.getElementById('uartTerminal').children]
            .map((row) => row.children[2].textContent)
            .filter((m) => m.startsWith('UART <= '))
            .map((m) => Number(m.slice(8))),
          bytes: window.__workbenchTest.state().uartRxBytes,
          rows: window.__workbenchTest.state().uartRows,
        }));
      for (let sent = 2000; sent <= 12000; sent += 2000) {
        await burst(sent - 2000);
        await w.nextFrame();
        const s = await state();
        assert.deepEqual([s.bytes, s.rows], [3 * sent, sent + 1], `exact counters after ${sent}`);
        assert.ok(s.lines.length <= 300 && s.lines.every((n, k) => k === 0 || n > s.lines[k - 1]), `rows in order after ${sent}`);
      }
      await w.page.waitForFunction(
        () => document.getElementById('uartTerminal').lastElementChild.textContent.endsWith('UART <= 11999'),
        null,
        { timeout: 10000 },
      );
      const settled = await state();
      assert.deepEqual(settled.lines, Array.from({ length: 300 }, (_, k) => 11700 + k));
      assert.equal(await w.text('#uartRxBytes'), '36000');
    });
  });

  test('auto-scroll follows new rows only while it is on', async () => {
    await withConsole(async (w) => {
      await w.page.click('#tabBtnUart');
      const burst = (from) =>
        w.page.evaluate((start) => {
          for (let i = start; i < start + 80; i++) window.__workbenchTest.appendUartLog('RX', 'row ' + i, '', 't');
        }, from);
      const scroll = () =>
        w.page.evaluate(() => {
          const t = document.getElementById('uartTerminal');
          return { top: t.scrollTop, bottom: t.scrollHeight - t.clientHeight };
        });
      await burst(0);
      await w.nextFrame();
      let s = await scroll();
      assert.ok(s.bottom > 0 && Math.abs(s.top - s.bottom) <= 1, 'at the end while on');
      await w.page.uncheck('#uartAutoScroll');
      await w.page.evaluate(() => {
        document.getElementById('uartTerminal').scrollTop = 0;
      });
      await burst(80);
      await w.nextFrame();
      s = await scroll();
      assert.equal(s.top, 0, 'stays put while off');
    });
  });

  test('readings drive the meter only while no BLE link is up', async () => {
    await withConsole(async (w) => {
      const reading = (mode, value, unit) => ({
        raw: `${mode}: ${value}`,
        hex: '',
        byte_len: 10,
        timestamp: 't',
        parsed: [{ mode, value, raw_value_str: value.toFixed(2), unit, is_open: false, normalized: 0.3 }],
      });
      await w.send('uart_rx', reading('voltage', 3.3, 'V'));
      await w.nextFrame();
      assert.equal(await w.text('#readoutValue'), '3.30');
      await w.send('ble_connected', { name: 'Board', address: 'AA:BB', raw_address: 1, rssi: -40, is_sim: false });
      await w.send('uart_rx', reading('current', 4.8, 'mA'));
      await w.nextFrame();
      assert.equal(await w.text('#readoutValue'), '3.30', 'left alone while BLE is up');
      assert.equal(await w.text('#statCount'), '1');
      assert.equal(await w.text('#uartRxBytes'), '20', 'still counted');
      assert.equal((await rows(w, 'uartTerminal')).at(-1)[3], 'UART <= current: 4.8');
      await w.send('ble_disconnected');
      await w.send('uart_rx', reading('current', 4.8, 'mA'));
      await w.nextFrame();
      assert.equal(await w.text('#readoutValue'), '4.80');
      assert.equal((await w.state()).mode, 'current');
    });
  });

  test('junk serial payloads do no harm', async () => {
    await withConsole(async (w) => {
      const junk = [
        ['uart_ports', null],
        ['uart_ports', 'COM1'],
        ['uart_ports', [null, 5, { port_name: 'COM4' }]],
        ['uart_connected', null],
        ['uart_disconnected', undefined],
        ['uart_rx', null],
        ['uart_rx', { byte_len: '12', parsed: { mode: 'voltage' } }],
        ['uart_tx', { byte_len: -3 }],
        ['uart_error', { text: 'x' }],
      ];
      for (const [event, payload] of junk) await w.send(event, payload);
      await w.nextFrame();
      assert.deepEqual(w.errors, []);
      assert.equal(await w.text('#uartRxBytes'), '0');
      assert.equal(await w.text('#uartTxBytes'), '0');
      assert.deepEqual(
        await w.page.evaluate(() => [...document.getElementById('uartPortSelect').options].map((o) => o.value)),
        ['COM4'],
      );
    });
  });
});

describe('tabs and clearing', () => {
  test('tabs, Clear Log and Ctrl+L clear only the shown console', async () => {
    await withConsole(async (w) => {
      const state = () =>
        w.page.evaluate(() => {
          const on = (id) => document.getElementById(id).classList.contains('active');
          return [window.__workbenchTest.state().consoleTab, on('tabBtnBle'), on('tabBtnUart'), on('paneBleLog'), on('paneUartConsole')];
        });
      assert.deepEqual(await state(), ['ble', true, false, true, false]);
      await w.page.click('#uartHeaderPill');
      assert.deepEqual(await state(), ['uart', false, true, false, true]);
      await w.page.click('#tabBtnBle');
      assert.deepEqual(await state(), ['ble', true, false, true, false]);
      await w.page.click('#tabBtnUart');

      await w.send('uart_rx', { raw: 'r', hex: '72', byte_len: 1, timestamp: 't', parsed: [] });
      await w.send('uart_tx', { payload: 'p', hex: '70', byte_len: 1, timestamp: 't' });
      await w.send('uart_rx', { raw: 'late', hex: '', byte_len: 3, timestamp: 't', parsed: [] });
      await w.page.click('#btnClearLog');
      await w.nextFrame();
      assert.equal((await rows(w, 'uartTerminal')).length, 0, 'rows still waiting for a frame are gone too');
      assert.deepEqual([await w.text('#uartRxBytes'), await w.text('#uartTxBytes')], ['0', '0']);
      assert.ok((await rows(w, 'logTerminal')).length > 0, 'the BLE log stays');

      await w.send('uart_error', 'kept');
      await w.page.click('#tabBtnBle');
      await w.page.keyboard.press('Control+l');
      await w.nextFrame();
      assert.equal((await rows(w, 'logTerminal')).length, 0);
      assert.equal(await w.text('#bleLogCountBadge'), '0');
      assert.equal((await rows(w, 'uartTerminal')).length, 1, 'the UART terminal stays');
    });
  });

  test('the flyout closes by Escape and by a press outside it, silently', async () => {
    await withConsole(async (w) => {
      const isOpen = () =>
        w.page.evaluate(() => [
          window.__workbenchTest.state().settingsOpen,
          document.getElementById('btnUartSettings').classList.contains('active'),
        ]);
      await w.page.click('#btnUartSettings');
      assert.deepEqual(await isOpen(), [true, true]);
      await w.clearSent();
      await w.page.keyboard.press('Escape');
      assert.deepEqual(await isOpen(), [false, false]);
      await w.page.keyboard.press('Escape');
      assert.deepEqual(await isOpen(), [false, false], 'Escape never opens it');
      await w.page.click('#btnUartSettings');
      await w.page.click('#uartSettingsPanel .flyout-title');
      assert.deepEqual(await isOpen(), [true, true], 'a press inside keeps it');
      await w.page.click('#readoutValue');
      assert.deepEqual(await isOpen(), [false, false], 'a press outside closes it');
      await w.page.click('#btnUartSettings');
      await w.page.click('#btnUartSettingsCloseX');
      assert.deepEqual(await isOpen(), [false, false], 'the close button');
      await w.page.click('#btnUartSettings');
      await w.page.click('#btnUartSettings');
      assert.deepEqual(await isOpen(), [false, false], 'the settings button toggles');
      assert.deepEqual(
        (await w.sent()).map((m) => m.action),
        ['uart_list_ports', 'uart_list_ports', 'uart_list_ports'],
        'only openings send',
      );
    });
  });
});

describe('failed opens', () => {
  test('an error or a lost port while the flyout is open closes it and shows the UART console', async () => {
    // [tab shown when the flyout is opened, events, last rows of the UART terminal]
    const cases = [
      ['uart', [['uart_error', 'Failed to open /dev/ttyUSB3: No such file or directory (Error 2)']],
        [['ERR', 'Failed to open /dev/ttyUSB3: No such file or directory (Error 2)']]],
      ['ble', [['uart_error', 'Permission denied (Error 13)']], [['ERR', 'Permission denied (Error 13)']]],
      ['ble', [['uart_disconnected']], [['SYS', 'UART port disconnected.']]],
    ];
    for (const [tab, events, last] of cases) {
      await withConsole(async (w) => {
        await w.page.click(tab === 'uart' ? '#tabBtnUart' : '#tabBtnBle');
        await w.page.click('#btnUartSettings');
        await w.page.fill('#uartCustomPort', '/dev/ttyUSB3');
        for (const [event, payload] of events) await w.send(event, payload);
        await w.nextFrame();
        const state = await w.state();
        assert.deepEqual([state.settingsOpen, state.consoleTab], [false, 'uart'], `${tab}: ${events.map((e) => e[0])}`);
        const got = (await rows(w, 'uartTerminal')).slice(-last.length).map((r) => [r[1], r[3]]);
        assert.deepEqual(got, last);
        const covered = await w.page.evaluate(() => {
          const row = document.getElementById('uartTerminal').lastElementChild.getBoundingClientRect();
          const hit = document.elementFromPoint(row.left + 40, row.top + row.height / 2);
          return !document.getElementById('uartTerminal').contains(hit);
        });
        assert.equal(covered, false, 'the newest row is in view');
      });
    }
  });
});

describe('reading the terminals', () => {
  // Fills both consoles with numbered rows, as a stream does.
  const fill = (w, count, from = 0) =>
    w.page.evaluate(([n, start]) => {
      for (let i = start; i < start + n; i++) {
        window.__workbenchTest.appendBleLog('RX', 'ble row ' + i, 't');
        window.__workbenchTest.appendUartLog('RX', 'uart row ' + i, '', 't');
      }
    }, [count, from]);
  const atEnd = (w, id) =>
    w.page.evaluate((terminal) => {
      const t = document.getElementById(terminal);
      return t.scrollHeight > t.clientHeight && Math.abs(t.scrollHeight - t.clientHeight - t.scrollTop) <= 1;
    }, id);
  const settle = async (w) => {
    for (let i = 0; i < 4; i++) await w.nextFrame();
  };

  test('with Auto-Scroll on, the newest row stays in view through tab switches, resizes and splitter drags', async () => {
    // [what happens, console shown after it]
    const cases = [
      ['rows arrive while the UART console is shown, then the BLE log is shown', 'ble', async (w) => {
        await w.page.click('#tabBtnUart');
        await fill(w, 200, 100);
        await settle(w);
        await w.page.click('#tabBtnBle');
      }],
      ['rows arrive while the BLE log is shown, then the UART console is shown', 'uart', async (w) => {
        await w.page.click('#tabBtnBle');
        await fill(w, 200, 100);
        await settle(w);
        await w.page.click('#tabBtnUart');
      }],
      ['the window is made smaller', 'uart', async (w) => {
        await w.page.click('#tabBtnUart');
        await w.page.setViewportSize({ width: 1024, height: 640 });
      }],
      ['full screen is left', 'ble', async (w) => {
        await w.page.setViewportSize({ width: 1920, height: 1080 });
        await settle(w);
        await w.page.setViewportSize({ width: 1280, height: 720 });
      }],
      ['the row splitter gives the console more room', 'uart', async (w) => {
        await w.page.click('#tabBtnUart');
        const box = await w.page.locator('#rowSplitter').boundingBox();
        await w.page.mouse.move(box.x + box.width / 2, box.y + 4);
        await w.page.mouse.down();
        await w.page.mouse.move(box.x + box.width / 2, 100, { steps: 4 });
        await w.page.mouse.up();
      }],
      ['the row splitter takes room from the console', 'ble', async (w) => {
        const box = await w.page.locator('#rowSplitter').boundingBox();
        await w.page.mouse.move(box.x + box.width / 2, box.y + 4);
        await w.page.mouse.down();
        await w.page.mouse.move(box.x + box.width / 2, 880, { steps: 4 });
        await w.page.mouse.up();
      }],
    ];
    for (const [name, shown, act] of cases) {
      await withConsole(async (w) => {
        await fill(w, 100);
        await settle(w);
        await act(w);
        await settle(w);
        assert.equal((await w.state()).consoleTab, shown, name);
        assert.equal(await atEnd(w, shown === 'ble' ? 'logTerminal' : 'uartTerminal'), true, name);
      });
    }
  });

  test('with Auto-Scroll off, the rows being read stay in place as rows arrive and the oldest are dropped', async () => {
    // [rows before, row read at the top of the terminal, rows arriving]
    const cases = [
      [300, 150, 30],
      [300, 100, 150],
      [120, 60, 30],
      [40, 10, 400],
    ];
    for (const [before, read, arriving] of cases) {
      await withConsole(async (w) => {
        await w.page.click('#tabBtnUart');
        await w.page.uncheck('#uartAutoScroll');
        // The program's web view has no scroll anchoring: the page must keep the rows itself.
        await w.page.evaluate(() => {
          document.getElementById('uartTerminal').style.overflowAnchor = 'none';
          window.__workbenchTest.actions.clearActiveLog();
        });
        await fill(w, before);
        await settle(w);
        const place = (text) =>
          w.page.evaluate((wanted) => {
            const t = document.getElementById('uartTerminal');
            const row = [...t.children].find((r) => r.children[2].textContent === wanted);
            return row ? Math.round(row.getBoundingClientRect().top - t.getBoundingClientRect().top) : null;
          }, text);
        await w.page.evaluate((wanted) => {
          const t = document.getElementById('uartTerminal');
          const row = [...t.children].find((r) => r.children[2].textContent === wanted);
          t.scrollTop += row.getBoundingClientRect().top - t.getBoundingClientRect().top - 6;
        }, `uart row ${read}`);
        const at = await place(`uart row ${read}`);
        await fill(w, arriving, before);
        await settle(w);
        const name = `${before} rows, reading row ${read}, ${arriving} arrive`;
        const kept = before + arriving - read <= 300;
        if (kept) assert.equal(await place(`uart row ${read}`), at, name);
        else assert.equal(await place(`uart row ${read}`), null, `${name}: the row was dropped`);
        assert.equal(await atEnd(w, 'uartTerminal'), false, `${name}: not moved to the end`);
      });
    }
  });

  test('copied rows read one line each: time, direction, message and HEX suffix', async () => {
    await withConsole(async (w) => {
      await w.page.click('#tabBtnUart');
      await w.page.check('#uartShowHex');
      await w.page.evaluate(() => window.__workbenchTest.actions.clearActiveLog());
      await w.send('uart_tx', { payload: '<R', hex: '3C 52 0D 0A', byte_len: 4, timestamp: '10:00:00.001' });
      await w.send('uart_rx', { raw: 'R: 1484.71 Ohm', hex: '52 3A', byte_len: 16, timestamp: '10:00:00.002', parsed: [] });
      await w.send('uart_error', 'Read failed (Error 5)');
      await w.page.evaluate(() => window.__workbenchTest.appendBleLog('SYS', 'BLE scan finished (0 peripheral(s) found)', '10:00:01.000'));
      await w.nextFrame();
      // Selects from `from` (row, span, offset) to `to` in a terminal and copies.
      const copy = (terminal, from, to) =>
        w.page.evaluate(([id, a, b]) => {
          const point = ([row, span, offset]) => {
            const el = document.getElementById(id).children[row].children[span];
            return [el.firstChild, offset === 'end' ? el.firstChild.length : offset];
          };
          const range = document.createRange();
          range.setStart(...point(a));
          range.setEnd(...point(b));
          const selection = window.getSelection();
          selection.removeAllRanges();
          selection.addRange(range);
          const data = new DataTransfer();
          const event = new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true });
          const target = range.startContainer.parentElement;
          target.dispatchEvent(event);
          return event.defaultPrevented ? data.getData('text/plain') : String(selection);
        }, [terminal, from, to]);
      const cases = [
        ['uartTerminal', [0, 0, 0], [2, 2, 'end'], [
          '[10:00:00.001] TX UART => <R [3C 52 0D 0A]',
          '[10:00:00.002] RX UART <= R: 1484.71 Ohm [52 3A]',
          '[' + (await rows(w, 'uartTerminal'))[2][0].slice(1, -1) + '] ERR Read failed (Error 5)',
        ].join('\n')],
        ['uartTerminal', [1, 2, 5], [2, 1, 'end'], ['<= R: 1484.71 Ohm [52 3A]', (await rows(w, 'uartTerminal'))[2][0] + ' ERR'].join('\n')],
        ['uartTerminal', [1, 2, 0], [1, 2, 4], 'UART'],
      ];
      for (const [terminal, from, to, want] of cases) {
        assert.equal(await copy(terminal, from, to), want, `${terminal} ${from} .. ${to}`);
      }
      await w.page.click('#tabBtnBle');
      const ble = await rows(w, 'logTerminal');
      const last = ble.length - 1;
      assert.equal(
        await copy('logTerminal', [last - 1, 0, 0], [last, 2, 'end']),
        [ble[last - 1].slice(0, 2).join(' ') + ' ' + ble[last - 1][3], '[10:00:01.000] SYS BLE scan finished (0 peripheral(s) found)'].join('\n'),
      );
    });
  });
});

describe('port names', () => {
  test('Linux device paths fit the manual field; a long one scrolls inside it and moves nothing', async () => {
    await withConsole(async (w) => {
      await w.page.setViewportSize({ width: 920, height: 620 });
      await w.page.click('#tabBtnUart');
      await w.page.click('#btnUartSettings');
      const fits = (text) =>
        w.page.evaluate((value) => {
          const field = document.getElementById('uartCustomPort');
          field.value = value;
          return field.scrollWidth <= field.clientWidth;
        }, text);
      for (const name of ['/dev/ttyUSB0', '/dev/ttyACM0', 'COM12']) assert.equal(await fits(name), true, name);
      await w.page.fill('#uartCustomPort', '');
      const boxes = () =>
        w.page.evaluate(() =>
          ['.tabview-strip', '#tabBtnBle', '#tabBtnUart', '#btnClearLog', '#uartTerminal', '#uartSettingsPanel', '.port-row'].map((s) => {
            const r = document.querySelector(s).getBoundingClientRect();
            return [s, Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
          }),
        );
      const before = await boxes();
      const long = '/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0';
      await w.page.type('#uartCustomPort', long);
      assert.deepEqual(await boxes(), before, 'nothing moved while typing');
      const field = await w.page.evaluate(() => {
        const el = document.getElementById('uartCustomPort');
        const badge = document.getElementById('uartCfgSummaryBadge');
        return { scrolls: el.scrollWidth > el.clientWidth, tooltip: badge.title };
      });
      assert.deepEqual(field, { scrolls: true, tooltip: long + ' • 115200 8N1' });
    });
  });
});
