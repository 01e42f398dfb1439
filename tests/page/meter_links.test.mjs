// The meter and the links that feed it: which board a mode tab asks for the mode, readings of
// the board's old mode while it switches, and the "no signal" look once readings stop.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

const UNITS = { resistance: 'Ohm', voltage: 'V', current: 'mA', capacitance: 'nF' };
const rec = (mode, value) => ({ mode, value, raw_value_str: value.toFixed(2), unit: UNITS[mode], is_open: false, normalized: 0.5 });
const bleFrame = (...parsed) => ({ raw: 'x', timestamp: '10:00:00.000', parsed });
const serialLine = (...parsed) => ({ raw: 'x', hex: '78', byte_len: 3, timestamp: '10:00:00.000', parsed });
const PORT = { port_name: '/dev/ttyUSB0', baud_rate: 115200, data_bits: 8, parity: 'none', stop_bits: '1', flow_control: 'none', dtr: true, rts: true, parse_telemetry: true };
const SIM = { name: 'Tarvoni KX-R9 (Demo Simulator)', address: 'AA:BB:CC:11:22:33', raw_address: 1, rssi: -46, is_sim: true };

// Stops the page's clock: time moves only when a test moves it; `settle` runs pending frames.
async function stopClock(wb) {
  await wb.page.clock.install();
  await wb.page.clock.pauseAt(Date.now() + 1000);
}
const settle = (wb) => wb.page.clock.runFor(34);

// The sync switch, as the user sets it in the settings flyout.
async function setParsing(wb, on) {
  await wb.page.click('#btnUartSettings');
  await wb.page.setChecked('#uartSyncGaugeCheck', on);
  await wb.page.keyboard.press('Escape');
}

const shown = (wb) =>
  wb.page.evaluate(() => ({
    mode: window.__workbenchTest.state().mode,
    readout: document.getElementById('readoutValue').textContent + ' ' + document.getElementById('readoutUnit').textContent,
  }));

describe('mode tabs', () => {
  test('a tab asks the board that feeds the meter, the serial board as its quick chip does', async () => {
    // [links up before the click, what the Current tab sends]
    const setMode = [{ action: 'set_mode', mode: 'current' }];
    const head = (ending) => [{ action: 'uart_send', payload: '<I', line_ending: ending, is_hex: false }];
    const cases = [
      ['no link', [], setMode],
      ['serial board', [['uart_connected', PORT]], head('crlf')],
      ['serial board, LF chosen', [['uart_connected', PORT]], head('lf'), 'lf'],
      ['serial board without parsing', [['uart_connected', PORT]], setMode, 'crlf', false],
      ['BLE and serial', [['uart_connected', PORT], ['ble_connected', SIM]], setMode],
      ['serial board after the BLE link ended', [['uart_connected', PORT], ['ble_connected', SIM], ['ble_disconnected']], head('crlf')],
    ];
    for (const [name, events, want, ending = 'crlf', parsing = true] of cases) {
      await withPage(async (wb) => {
        await wb.page.click('#tabBtnUart');
        await wb.page.selectOption('#uartLineEnding', ending);
        if (!parsing) await setParsing(wb, false);
        for (const [event, payload] of events) await wb.send(event, payload);
        await wb.clearSent();
        await wb.page.click('.mode-tab[data-mode="current"]');
        assert.deepEqual(await wb.sent(), want, name);
        if (want !== setMode) {
          await wb.clearSent();
          await wb.page.click('.chip-btn.uart-ctrl >> text="<I"');
          assert.deepEqual(await wb.sent(), want, `${name}: the chip sends the same`);
        }
      });
    }
  });

  test('the chosen mode holds against the old mode until the board answers or 2 s pass', async () => {
    await withPage(async (wb) => {
      await stopClock(wb);
      await wb.send('uart_connected', PORT);
      await wb.send('uart_rx', serialLine(rec('voltage', 3.3)));
      await wb.page.click('.mode-tab[data-mode="current"]');
      // A line the board sent before it took the command.
      await wb.send('uart_rx', serialLine(rec('voltage', 3.31)));
      await settle(wb);
      assert.deepEqual(await shown(wb), { mode: 'current', readout: '---.- mA' });
      await wb.send('uart_rx', serialLine(rec('current', 4.8)));
      await settle(wb);
      assert.deepEqual(await shown(wb), { mode: 'current', readout: '4.80 mA' });
      // The answer ends the hold: a later reading of another mode switches the page as ever.
      await wb.send('uart_rx', serialLine(rec('voltage', 3.3)));
      await settle(wb);
      assert.deepEqual(await shown(wb), { mode: 'voltage', readout: '3.30 V' });

      // A board that keeps its mode has it shown again once the hold is over.
      await wb.page.click('.mode-tab[data-mode="capacitance"]');
      await wb.page.clock.runFor(1900);
      await wb.send('uart_rx', serialLine(rec('voltage', 3.32)));
      await settle(wb);
      assert.deepEqual(await shown(wb), { mode: 'capacitance', readout: '---.- nF' });
      await wb.page.clock.runFor(200);
      await wb.send('uart_rx', serialLine(rec('voltage', 3.33)));
      await settle(wb);
      assert.deepEqual(await shown(wb), { mode: 'voltage', readout: '3.33 V' });
    });
  });
});

describe('no signal', () => {
  const look = (wb) =>
    wb.page.evaluate(() => {
      const tag = document.querySelector('#instrumentLayer .signal-tag');
      const opacity = (sel) => getComputedStyle(document.querySelector(sel)).opacity;
      return {
        lost: window.__workbenchTest.state().noSignal,
        tag: getComputedStyle(tag).display === 'none' ? null : tag.textContent,
        dimmed: ['#readoutValue', '#needleGroup', '#gaugePercent', '#hwStatusBadge', '.hw-telemetry-bar'].map(opacity),
      };
    });
  const LIVE = { lost: false, tag: null, dimmed: ['1', '1', '1', '1', '1'] };
  const LOST = { lost: true, tag: 'NO SIGNAL', dimmed: ['0.4', '0.4', '0.4', '0.4', '0.4'] };

  test('readings stopping for 5 s, or their link ending, dim the meter until the next reading', async () => {
    await withPage(async (wb) => {
      await stopClock(wb);
      await wb.page.clock.runFor(10000);
      await settle(wb);
      assert.deepEqual(await look(wb), LIVE, 'no link, no reading: nothing to miss');
      await wb.send('ble_connected', SIM);
      await wb.send('ble_frame', bleFrame(rec('resistance', 100)));
      await wb.page.clock.runFor(4900);
      await wb.send('ble_frame', bleFrame(rec('resistance', 101)));
      await wb.page.clock.runFor(4900);
      await settle(wb);
      assert.deepEqual(await look(wb), LIVE, 'readings less than 5 s apart');
      await wb.page.clock.runFor(200);
      await settle(wb);
      assert.deepEqual(await look(wb), LOST, '5 s without a reading');
      assert.equal(await wb.text('#readoutValue'), '101.00', 'the last reading stays, dimmed');
      await wb.send('ble_frame', bleFrame(rec('resistance', 102)));
      await settle(wb);
      assert.deepEqual(await look(wb), LIVE, 'the next reading');
      await wb.send('ble_frame', { raw: 'hello', timestamp: 't', parsed: [] });
      await wb.page.clock.runFor(5000);
      await settle(wb);
      assert.deepEqual(await look(wb), LOST, 'a line without a reading is no reading');
      await wb.send('ble_frame', bleFrame(rec('resistance', 103)));
      await wb.send('ble_disconnected');
      await settle(wb);
      assert.deepEqual(await look(wb), LOST, 'the link ended');
    });
  });

  test('only the link that feeds the meter counts', async () => {
    // [steps: events, milliseconds to let pass or what the user does; lost afterwards]
    const cases = [
      ['serial board ends', [['uart_connected', PORT], ['uart_rx', serialLine(rec('voltage', 1))], ['uart_disconnected']], true],
      ['serial board ends under a BLE link', [['uart_connected', PORT], ['ble_connected', SIM], ['ble_frame', bleFrame(rec('voltage', 1))], ['uart_disconnected']], false],
      ['BLE link ends with the serial board streaming', [['uart_connected', PORT], ['ble_connected', SIM], ['ble_frame', bleFrame(rec('voltage', 1))], ['ble_disconnected'], ['uart_rx', serialLine(rec('voltage', 2))]], false],
      // Serial lines reach no meter under a BLE link, so they keep no signal alive.
      ['BLE link quiet, serial board streaming', [['uart_connected', PORT], ['uart_rx', serialLine(rec('voltage', 1))], ['ble_connected', SIM], 3000, ['uart_rx', serialLine(rec('voltage', 2))], 2100], true],
      ['a link up without a reading for 5 s', [['ble_connected', SIM], 5100], true],
      ['a port without parsing feeds nothing', [(wb) => setParsing(wb, false), ['uart_connected', PORT], 5100], false],
    ];
    for (const [name, steps, lost] of cases) {
      await withPage(async (wb) => {
        await stopClock(wb);
        for (const step of steps) {
          if (typeof step === 'number') await wb.page.clock.runFor(step);
          else if (typeof step === 'function') await step(wb);
          else await wb.send(...step);
        }
        await settle(wb);
        assert.deepEqual(await look(wb), lost ? LOST : LIVE, name);
      });
    }
  });
});
