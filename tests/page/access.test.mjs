// Keyboard and screen reader: axe-core's WCAG 2.1 A/AA and best-practice rules at three window
// sizes, in each state and look; every control reached with Tab in order with a visible ring
// and operated from the keyboard; a name for every interactive node of the accessibility
// tree; the live regions' pace under a stream; less motion; the consoles' own menu.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { repoRoot, useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });
const axeSource = readFileSync(path.join(repoRoot, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

const UNITS = { resistance: 'Ohm', voltage: 'V', current: 'mA', capacitance: 'nF' };
const rec = (mode, value) => ({
  mode,
  value,
  raw_value_str: value.toFixed(2),
  unit: UNITS[mode],
  is_open: false,
  normalized: 0.5,
});
const bleFrame = (...parsed) => ({ raw: 'R: x', timestamp: '10:00:00.000', parsed });
const serialLine = (raw, ...parsed) => ({ raw, hex: '56', byte_len: raw.length + 2, timestamp: '10:00:00.000', parsed });
const PORT = { port_name: '/dev/ttyUSB0', baud_rate: 115200, data_bits: 8, parity: 'none', stop_bits: '1', flow_control: 'none', dtr: true, rts: true, parse_telemetry: true };
const SIM = { name: 'Tarvoni KX-R9 (Demo Simulator)', address: 'AA:BB:CC:11:22:33', raw_address: 1, rssi: -46, is_sim: true };
const OTHER = { name: 'Tarvoni KX-R9 #2', address: '11:22:33:44:55:66', raw_address: 2, rssi: -70, is_sim: false };

// The states, each on top of the one before it.
const STATES = [
  ['nothing connected, devices listed', async (wb) => {
    await wb.send('ble_scan_started');
    await wb.send('ble_scan_results', [SIM, OTHER]);
    await wb.send('ble_scan_finished');
  }],
  ['simulator streaming', async (wb) => {
    await wb.send('ble_connected', SIM);
    for (let i = 0; i < 20; i++) await wb.send('ble_frame', bleFrame(rec('resistance', 3600 + i)));
  }],
  ['serial connected', async (wb) => {
    await wb.send('uart_connected', PORT);
    await wb.act('switchConsoleTab', 'uart');
    for (let i = 0; i < 10; i++) await wb.send('uart_rx', serialLine('V: 3.30 V', rec('voltage', 3.3)));
    await wb.send('uart_error', 'Failed to write: Input/output error (Error 5)');
  }],
  ['settings open', async (wb) => {
    await wb.page.click('#btnUartSettings');
    await wb.send('uart_ports', [{ port_name: '/dev/ttyUSB0', description: 'USB serial' }]);
  }],
  ['History open', async (wb) => {
    await wb.page.keyboard.press('Escape');
    await wb.page.click('#btnHistory');
  }],
];
const LOOKS = [
  ['standard', {}],
  ['more contrast', { contrast: 'more' }],
  ['forced colours', { contrast: 'more', forcedColors: 'active' }],
];
const SIZES = [
  [920, 620],
  [1366, 768],
  [1920, 1080],
];
// Rules' findings this page keeps on purpose, by rule id, with the reason; none so far.
const EXPLAINED = {};

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: axeSource });
  return page.evaluate(async () => {
    // Colours are measured as they rest, not halfway through a transition.
    await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
    });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')) }));
  });
}

describe('axe-core finds nothing', () => {
  for (const [width, height] of SIZES) {
    for (const [look, media] of LOOKS) {
      test(`${width} × ${height}, ${look}`, async () => {
        await withPage(
          async (wb) => {
            await wb.page.emulateMedia(media);
            for (const [state, enter] of STATES) {
              await enter(wb);
              await wb.nextFrame();
              const found = (await axeViolations(wb.page)).filter((v) => !(v.id in EXPLAINED));
              assert.deepEqual(found, [], `${width} × ${height}, ${look}, ${state}`);
            }
          },
          { width, height },
        );
      });
    }
  }
});

// What has the focus, how it looks and where it is.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    const box = el.getBoundingClientRect();
    return {
      id: el.id || (el.dataset.mode ? 'mode:' + el.dataset.mode : el.dataset.cmd ? 'chip:' + el.dataset.cmd : el.className),
      ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
      inView: box.width > 0 && box.height > 0 && box.right <= innerWidth && box.bottom <= innerHeight,
    };
  });

describe('keyboard', () => {
  test('Tab reaches every control in the order shown, each with a visible ring', async () => {
    // [state, the Tab stops in order]
    const modes = ['mode:resistance', 'mode:voltage', 'mode:current', 'mode:capacitance'];
    const bar = [...modes, 'hwSubModeBtn', 'btnResetStats', 'btnHistory', 'btnDemoSim', 'btnRecord', 'btnPublish', 'uartHeaderPill'];
    const ble = ['filterTarvoni', 'btnStartScan', 'deviceListShell'];
    const tabs = ['tabBtnBle', 'tabBtnUart', 'btnUartSettings', 'btnCapture', 'btnClearLog'];
    const cases = [
      ['nothing connected', [], [...bar, 'colSplitter', ...ble, 'rowSplitter', ...tabs, 'logTerminal']],
      [
        'simulator connected',
        [['ble_scan_results', [SIM, OTHER]], ['ble_connected', SIM]],
        [
          ...bar,
          'colSplitter',
          'filterTarvoni',
          'btnStartScan',
          'btnConnect',
          'btnDisconnect',
          'deviceListShell',
          'chip:<R',
          'chip:<V',
          'chip:<I',
          'chip:<C',
          'cmdInput',
          'btnSendCmd',
          'rowSplitter',
          ...tabs,
          'logTerminal',
        ],
      ],
    ];
    for (const [label, events, stops] of cases) {
      await withPage(
        async (wb) => {
          for (const [event, payload] of events) await wb.send(event, payload);
          await wb.nextFrame();
          const seen = [];
          for (let i = 0; i < stops.length; i++) {
            await wb.page.keyboard.press('Tab');
            const at = await focused(wb.page);
            assert.ok(at.ring, `${label}: ${at.id} shows no focus ring`);
            assert.ok(at.inView, `${label}: ${at.id} is not in view`);
            seen.push(at.id);
          }
          assert.deepEqual(seen, stops, label);
        },
        { width: 1366, height: 768 },
      );
    }
  });

  const splitterValue = (page, id) => page.evaluate((i) => Number(document.getElementById(i).getAttribute('aria-valuenow')), id);
  const sentActions = async (wb) => (await wb.sent()).map((c) => c.action);

  test('every control works from the keyboard', async () => {
    // [control, keys pressed with the focus on it, effect]
    const cases = [
      ['.mode-tab[data-mode="voltage"]', ['Enter'], async (wb) => assert.equal((await wb.state()).mode, 'voltage')],
      ['#hwSubModeBtn', ['Space'], async (wb) => assert.notEqual(await wb.text('#hwSubModeText'), 'Scale: Non-Linear Bridge (Ω)')],
      ['#btnDemoSim', ['Enter'], async (wb) => assert.ok((await sentActions(wb)).includes('connect'))],
      ['#btnStartScan', ['Space'], async (wb) => assert.ok((await sentActions(wb)).includes('start_scan'))],
      ['#filterTarvoni', ['Space'], async (wb) => assert.equal(await wb.page.isChecked('#filterTarvoni'), false)],
      ['#deviceListShell', ['ArrowDown', 'Enter'], async (wb) => {
        const connect = (await wb.sent()).find((c) => c.action === 'connect');
        assert.equal(connect?.device?.address, OTHER.address);
        assert.equal(await wb.page.getAttribute('#deviceListShell', 'aria-activedescendant'), 'deviceRow1');
      }],
      ['#colSplitter', ['ArrowRight'], async (wb, before) => assert.equal(await splitterValue(wb.page, 'colSplitter'), before + 1)],
      ['#colSplitter', ['Shift+ArrowLeft'], async (wb, before) => assert.equal(await splitterValue(wb.page, 'colSplitter'), before - 10)],
      ['#colSplitter', ['Home'], async (wb) => assert.equal(await splitterValue(wb.page, 'colSplitter'), 36)],
      ['#rowSplitter', ['ArrowDown'], async (wb, before) => assert.equal(await splitterValue(wb.page, 'rowSplitter'), before + 1)],
      ['#rowSplitter', ['Shift+ArrowDown', 'End'], async (wb) => assert.equal(await splitterValue(wb.page, 'rowSplitter'), 68)],
      ['#tabBtnUart', ['Enter'], async (wb) => {
        assert.equal((await wb.state()).consoleTab, 'uart');
        assert.equal(await wb.page.getAttribute('#tabBtnUart', 'aria-selected'), 'true');
      }],
      ['#uartHeaderPill', ['Enter'], async (wb) => assert.equal((await wb.state()).consoleTab, 'uart')],
      ['#btnUartSettings', ['Enter'], async (wb) => {
        assert.equal((await focused(wb.page)).id, 'btnRefreshPorts');
        // Tab and Shift+Tab stay inside the flyout.
        for (let i = 0; i < 16; i++) await wb.page.keyboard.press('Tab');
        assert.ok(await wb.page.evaluate(() => document.getElementById('uartSettingsPanel').contains(document.activeElement)));
        await wb.page.keyboard.press('Shift+Tab');
        assert.ok(await wb.page.evaluate(() => document.getElementById('uartSettingsPanel').contains(document.activeElement)));
        await wb.page.keyboard.press('Escape');
        assert.equal((await wb.state()).settingsOpen, false);
        assert.equal((await focused(wb.page)).id, 'btnUartSettings');
      }],
      ['#btnUartSettings', ['Enter', 'Tab', 'Enter'], async (wb) => {
        // The ✕ closes the flyout and the focus goes back to its button.
        assert.equal((await wb.state()).settingsOpen, false);
        assert.equal((await focused(wb.page)).id, 'btnUartSettings');
      }],
      ['#btnClearLog', ['Enter'], async (wb) => assert.equal(await wb.page.locator('#logTerminal .log-entry').count(), 0)],
      ['#logTerminal', ['Control+a'], async (wb) => {
        const selected = await wb.page.evaluate(() => {
          const s = document.getSelection();
          const range = s.getRangeAt(0);
          return { inside: document.getElementById('logTerminal').contains(range.commonAncestorContainer) || range.commonAncestorContainer.id === 'logTerminal', text: s.toString() };
        });
        assert.ok(selected.inside, 'the selection stays in the console');
        assert.match(selected.text, /row one/);
        assert.doesNotMatch(selected.text, /Bluetooth LE Devices/);
      }],
      ['#logTerminal', ['Shift+F10', 'ArrowDown', 'Enter'], async (wb) => {
        // Copy is off without a selection: the menu opens on Copy as CSV, and one down is Select All.
        assert.equal(await wb.page.isHidden('#consoleMenu'), true);
        assert.match(await wb.page.evaluate(() => document.getSelection().toString()), /row one/);
        assert.equal((await focused(wb.page)).id, 'logTerminal');
      }],
      ['#logTerminal', ['ContextMenu', 'Escape'], async (wb) => {
        assert.equal(await wb.page.isHidden('#consoleMenu'), true);
        assert.equal((await focused(wb.page)).id, 'logTerminal');
      }],
      ['#logTerminal', ['Control+l'], async (wb) => assert.equal(await wb.page.locator('#logTerminal .log-entry').count(), 0)],
      ['#btnStartScan', ['F1'], async (wb) => {
        assert.equal(await wb.page.isVisible('#shortcutsDialog'), true);
        assert.equal((await focused(wb.page)).id, 'btnShortcutsClose');
        await wb.page.keyboard.press('Tab');
        assert.equal((await focused(wb.page)).id, 'btnShortcutsClose');
        await wb.page.keyboard.press('Escape');
        assert.equal(await wb.page.isHidden('#shortcutsDialog'), true);
        assert.equal((await focused(wb.page)).id, 'btnStartScan');
      }],
      ['#btnStartScan', ['Shift+?', 'Enter'], async (wb) => {
        assert.equal(await wb.page.isHidden('#shortcutsDialog'), true);
        assert.equal((await focused(wb.page)).id, 'btnStartScan');
      }],
      ['#btnHistory', ['Enter'], async (wb) => assert.equal((await wb.state()).historyView.open, true)],
      ['#btnRecord', ['Enter'], async (wb) => assert.ok((await sentActions(wb)).includes('start_recording'))],
      ['#btnCapture', ['Space'], async (wb) => assert.ok((await sentActions(wb)).includes('start_capture'))],
      ['#btnResetStats', ['Enter'], async (wb) => assert.equal((await wb.state()).statCount, 0)],
    ];
    for (const [control, keys, effect] of cases) {
      await withPage(
        async (wb) => {
          await wb.send('ble_scan_results', [SIM, OTHER]);
          await wb.call('appendBleLog', 'SYS', 'row one');
          await wb.nextFrame();
          await wb.clearSent();
          const id = await wb.page.evaluate((s) => document.querySelector(s).id, control);
          const before = id.endsWith('Splitter') ? await splitterValue(wb.page, id) : null;
          await wb.page.focus(control);
          for (const key of keys) await wb.page.keyboard.press(key);
          await wb.nextFrame();
          await effect(wb, before);
        },
        { width: 1366, height: 768 },
      );
    }
  });
});

describe('screen readers', () => {
  // Roles a person operates; each needs a name to be told apart.
  const INTERACTIVE = /^- (button|checkbox|combobox|textbox|listbox|option|tab|menuitem|separator|switch|slider|link|radio|img|log|dialog|menu)\b(.*)$/;

  test('every interactive node of the accessibility tree has a name', async () => {
    // [state, what is done to reach it]
    const cases = [
      ['nothing connected', async () => {}],
      ['devices listed, simulator streaming', STATES[0][1], STATES[1][1]],
      ['serial console', STATES[2][1]],
      ['settings open', STATES[3][1]],
      ['History open', STATES[4][1]],
      ['console menu open', async (wb) => wb.page.click('#logTerminal', { button: 'right' })],
      ['shortcuts open', async (wb) => wb.page.keyboard.press('F1')],
    ];
    for (const [label, ...steps] of cases) {
      await withPage(
        async (wb) => {
          for (const step of steps) await step(wb);
          await wb.nextFrame();
          const tree = await wb.page.locator('body').ariaSnapshot();
          const lines = tree.split('\n').map((l) => l.trim());
          const nodes = lines.map((l) => INTERACTIVE.exec(l)).filter(Boolean);
          assert.ok(nodes.length > 10, `${label}: ${nodes.length} interactive nodes`);
          const unnamed = nodes.filter((m) => !/^ "[^"]+"/.test(m[2])).map((m) => m[0]);
          assert.deepEqual(unnamed, [], label);
        },
        { width: 1366, height: 768 },
      );
    }
  });

  test('the dial is an image named by its reading', async () => {
    // [record, name]
    const cases = [
      [null, 'Resistance, no reading'],
      [{ ...rec('resistance', 3621.56), normalized: 0.707 }, /^Resistance 3,621\.56 ohms, \d+\.\d % of full scale$/],
      [rec('voltage', 3.3), /^Voltage 3\.30 volts, \d+\.\d % of full scale$/],
      [{ mode: 'resistance', value: null, raw_value_str: 'OPEN', unit: 'Ohm', is_open: true, normalized: 1 }, 'Resistance open, over range, 100.0 % of full scale'],
    ];
    for (const [record, name] of cases) {
      await withPage(async (wb) => {
        if (record) {
          await wb.send('ble_connected', SIM);
          await wb.send('ble_frame', bleFrame(record));
        }
        await wb.nextFrame();
        const label = await wb.page.getByRole('img', { name: /Resistance|Voltage/ }).getAttribute('aria-label');
        if (typeof name === 'string') assert.equal(label, name);
        else assert.match(label, name);
      });
    }
    // The percentage is the needle's place on the dial's scale.
    await withPage(async (wb) => {
      await wb.send('ble_frame', bleFrame(rec('resistance', 3621.56)));
      await wb.nextFrame();
      const { label, target } = await wb.page.evaluate(() => ({
        label: document.getElementById('gaugeDial').getAttribute('aria-label'),
        target: window.__workbenchTest.state().needle.target,
      }));
      assert.equal(label, `Resistance 3,621.56 ohms, ${(target * 100).toFixed(1)} % of full scale`);
    });
  });

  test('the polite region says the newest reading at most every 2 s under a 46,080 events/s stream', async () => {
    await withPage(async (wb) => {
      await wb.page.clock.install();
      await wb.page.clock.pauseAt(Date.now() + 1000);
      await wb.page.evaluate(() => {
        window.__said = [];
        const region = document.getElementById('readingAnnouncer');
        new MutationObserver(() => window.__said.push([Date.now(), region.textContent])).observe(region, {
          childList: true,
          characterData: true,
          subtree: true,
        });
      });
      await wb.send('uart_connected', PORT);
      // 10 s of stream in steps of 100 ms, 4,608 events each, values changing all the time.
      const STEP_MS = 100;
      const PER_STEP = 4608;
      for (let step = 0; step < 100; step++) {
        await wb.page.evaluate(
          ([base, count]) => {
            for (let i = 0; i < count; i++) {
              const value = 3 + ((base + i) % 50) / 100;
              window.onBackendEvent({
                event: 'uart_rx',
                payload: {
                  raw: 'V: ' + value.toFixed(2) + ' V',
                  hex: '56',
                  byte_len: 10,
                  timestamp: '12:00:00.000',
                  parsed: [{ mode: 'voltage', value, raw_value_str: value.toFixed(2), unit: 'V', is_open: false, normalized: value / 10 }],
                },
              });
            }
          },
          [step * PER_STEP, PER_STEP],
        );
        await wb.page.clock.runFor(STEP_MS);
      }
      await wb.page.clock.runFor(2500);
      const said = await wb.page.evaluate(() => window.__said);
      const readings = said.filter(([, text]) => text.startsWith('Voltage'));
      assert.equal(said[0][1], 'UART connected to /dev/ttyUSB0');
      const gaps = readings.slice(1).map(([t], i) => t - readings[i][0]);
      assert.ok(readings.length >= 5 && readings.length <= 6, `${readings.length} readings said: ${JSON.stringify(said)}`);
      assert.ok(gaps.every((g) => g >= 2000), `gaps ${gaps}`);
      assert.ok(readings[0][0] - said[0][0] >= 2000, 'the first reading waits for the notice to be heard');
      // Once the stream stops, the last reading said is the one the meter shows.
      const shown = await wb.page.evaluate(() => document.getElementById('gaugeDial').getAttribute('aria-label'));
      assert.equal(readings.at(-1)[1], shown);
    });
  });

  test('errors and ended links are said at once in the assertive region', async () => {
    // [events, what the region says]
    const cases = [
      [[['uart_error', 'Failed to open /dev/ttyUSB0: Permission denied (Error 13)']], 'Error: Failed to open /dev/ttyUSB0: Permission denied (Error 13)'],
      [[['ble_connected', SIM], ['ble_disconnected']], 'BLE disconnected'],
      [[['uart_connected', PORT], ['uart_disconnected']], 'UART port disconnected'],
      [[['recording_error', 'No space left on device']], 'Error: No space left on device'],
      [[['ble_error', 'Gone'], ['ble_error', 'Gone']], 'Error: Gone\u00a0'],
    ];
    for (const [events, said] of cases) {
      await withPage(async (wb) => {
        for (const [event, payload] of events) await wb.send(event, payload);
        assert.equal(await wb.page.textContent('#alertAnnouncer'), said);
        assert.equal(await wb.page.getAttribute('#alertAnnouncer', 'aria-live'), 'assertive');
      });
    }
  });

  test('the consoles are logs that a stream does not read aloud', async () => {
    await withPage(async (wb) => {
      const logs = await wb.page.evaluate(() =>
        Array.from(document.querySelectorAll('[role="log"]'), (el) => [el.id, el.getAttribute('aria-live'), el.getAttribute('aria-label')]),
      );
      assert.deepEqual(logs, [
        ['logTerminal', 'off', 'BLE log'],
        ['uartTerminal', 'off', 'UART console'],
      ]);
    });
  });
});

// The contrast of an element's bottom edge, or of its focus ring, with what lies behind the
// element: colours are blended over the ancestors' backgrounds down to the first opaque one.
function edgeContrast([selector, part]) {
  const el = document.querySelector(selector);
  const rgba = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const over = (top, base) => ({
    r: top.r * top.a + base.r * (1 - top.a),
    g: top.g * top.a + base.g * (1 - top.a),
    b: top.b * top.a + base.b * (1 - top.a),
    a: 1,
  });
  const behind = (node) => {
    const layers = [];
    for (let n = node; n; n = n.parentElement) {
      const c = rgba(getComputedStyle(n).backgroundColor);
      if (c.a > 0) layers.push(c);
      if (c.a >= 1) break;
    }
    return layers.reverse().reduce((base, top) => over(top, base), { r: 0, g: 0, b: 0, a: 1 });
  };
  const luminance = ({ r, g, b }) => {
    const lin = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const style = getComputedStyle(el);
  const base = behind(el.parentElement);
  const edge = over(rgba(part === 'ring' ? style.outlineColor : style.borderBottomColor), base);
  const [hi, lo] = [luminance(edge), luminance(base)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("fields' edges and the focus ring stand out at 3:1 in every look", async () => {
  // [control, part]
  const cases = [
    ['#cmdInput', 'edge'],
    ['#uartLineEnding', 'edge'],
    ['#uartCmdInput', 'edge'],
    ['#btnStartScan', 'ring'],
    ['#uartLineEnding', 'ring'],
    ['#tabBtnBle', 'ring'],
  ];
  for (const [look, media] of LOOKS.slice(0, 2)) {
    await withPage(async (wb) => {
      await wb.page.emulateMedia(media);
      await wb.send('ble_connected', SIM);
      await wb.send('uart_connected', PORT);
      await wb.act('switchConsoleTab', 'uart');
      for (const [control, part] of cases) {
        if (part === 'ring') {
          await wb.page.focus(control);
          await wb.page.keyboard.press('Shift+Tab');
          await wb.page.keyboard.press('Tab');
        }
        const ratio = await wb.page.evaluate(edgeContrast, [control, part]);
        assert.ok(ratio >= 3, `${look}: ${control} ${part} ${ratio.toFixed(2)}:1`);
      }
    });
  }
});

describe('motion and the consoles menu', () => {
  test('with less motion the needle goes straight to its reading and nothing pulses', async () => {
    // [motion asked for, needle at its target after one frame]
    for (const [reducedMotion, atOnce] of [['reduce', true], ['no-preference', false]]) {
      await withPage(async (wb) => {
        await wb.page.emulateMedia({ reducedMotion });
        await wb.send('ble_scan_started');
        await wb.send('ble_frame', bleFrame({ ...rec('resistance', 4000), normalized: 0.8 }));
        await wb.nextFrame();
        const { needle } = await wb.state();
        assert.equal(needle.at === needle.target, atOnce, reducedMotion);
        const pulse = await wb.page.evaluate(() => getComputedStyle(document.querySelector('#bleStatusPill .status-dot')).animationName);
        assert.equal(pulse === 'none', atOnce, reducedMotion);
      });
    }
  });

  test("a console's menu copies, copies as CSV, selects and clears that console's rows", async () => {
    // [item, check]
    const cases = [
      ['Copy as CSV', async (wb) => {
        const text = await wb.page.evaluate(() => navigator.clipboard.readText());
        assert.match(text, /^time,direction,message\n\d\d:\d\d:\d\d(\.\d+)?,SYS,Workbench initialized/);
        assert.match(text, /,SYS,"a ""quoted"", row"\n$/);
      }],
      ['Select All', async (wb) => assert.match(await wb.page.evaluate(() => document.getSelection().toString()), /quoted/)],
      ['Clear', async (wb) => assert.equal(await wb.page.locator('#logTerminal .log-entry').count(), 0)],
    ];
    for (const [item, check] of cases) {
      await withPage(async (wb) => {
        await wb.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
        await wb.call('appendBleLog', 'SYS', 'a "quoted", row');
        await wb.nextFrame();
        await wb.page.click('#logTerminal', { button: 'right' });
        const items = await wb.page.locator('#consoleMenu [role="menuitem"]').allTextContents();
        assert.deepEqual(items, ['Copy', 'Copy as CSV', 'Select All', 'Clear']);
        await wb.page.getByRole('menuitem', { name: item, exact: true }).click();
        assert.equal(await wb.page.isHidden('#consoleMenu'), true);
        await check(wb);
      });
    }
    // Copy takes the selection inside the console.
    await withPage(async (wb) => {
      await wb.page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await wb.call('appendBleLog', 'SYS', 'only this row');
      await wb.nextFrame();
      await wb.page.focus('#logTerminal');
      await wb.page.keyboard.press('Control+a');
      await wb.page.click('#logTerminal', { button: 'right' });
      await wb.page.getByRole('menuitem', { name: 'Copy', exact: true }).click();
      const text = await wb.page.evaluate(() => navigator.clipboard.readText());
      assert.match(text, /only this row/);
      assert.doesNotMatch(text, /Bluetooth/);
    });
  });
});
