// The derived-quantity cells and the status badge under and above the dial.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const { withPage } = useWorkbench({ before, after });

const NONE = 'none';
const OPEN = 'open';

// [mode, sub-mode, value (a number, null, NONE for no record, OPEN for an open record),
//  badge look, badge text, cells 1 to 4]
const CASES = [
  ['resistance', 'nonlinear', NONE, '', 'READY • OHMIC', ['--- µS', '--- V', '---- / 4095', 'STANDBY']],
  ['resistance', 'linear', OPEN, 'alert', 'OPEN LOOP (OL / ∞)', ['0.00 µS (∞ Ω)', '2.048 V (Vref)', '4095 / 4095 (0xFFF)', 'OPEN CIRCUIT']],
  ['resistance', 'nonlinear', null, 'alert', 'OPEN LOOP (OL / ∞)', ['0.00 µS (∞ Ω)', '2.048 V (Vref)', '4095 / 4095 (0xFFF)', 'OPEN CIRCUIT']],
  ['resistance', 'nonlinear', 0, 'warn', 'SHORT / CONTINUITY', ['100000.00 mS', '0.000 V', '0 / 4095', 'CONTINUITY (<50Ω)']],
  ['resistance', 'nonlinear', 1500, '', 'NORMAL OHMIC', ['666.7 µS', '1.024 V', '2048 / 4095', 'CLOSED BRIDGE']],
  ['resistance', 'nonlinear', 49.9, 'warn', 'SHORT / CONTINUITY', ['20.04 mS', '0.066 V', '132 / 4095', 'CONTINUITY (<50Ω)']],
  ['resistance', 'nonlinear', 50, '', 'NORMAL OHMIC', ['20.00 mS', '0.066 V', '132 / 4095', 'CLOSED BRIDGE']],
  ['resistance', 'linear', 4500, '', 'NORMAL OHMIC', ['222.2 µS', '1.536 V', '3071 / 4095', 'CLOSED BRIDGE']],
  ['resistance', 'nonlinear', 4500.01, 'warn', 'HIGH-Z OHMIC', ['222.2 µS', '1.536 V', '3071 / 4095', 'HIGH RESISTANCE']],
  ['voltage', 'unipolar', NONE, '', 'READY • HI-Z 1MΩ', ['+0.00 V (GND)', '---', '--- dBV', '---- / 4095']],
  ['voltage', 'bipolar', OPEN, '', 'READY • HI-Z 1MΩ', ['+0.00 V (GND)', '---', '--- dBV', '---- / 4095']],
  ['voltage', 'unipolar', 3.3, '', '3.3V MCU VDD', ['+ POSITIVE (+3.30V)', '3.3V MCU VDD', '10.4 dBV', '2723 / 4095']],
  ['voltage', 'bipolar', -3.3, '', '3.3V MCU VDD', ['- NEGATIVE (-3.30V)', '3.3V MCU VDD', '10.4 dBV', '1372 / 4095']],
  ['voltage', 'unipolar', 0.02, '', '0V GROUND', ['GND (0V)', '0V GROUND', '-34.0 dBV', '2052 / 4095']],
  ['voltage', 'unipolar', 0, '', '0V GROUND', ['GND (0V)', '0V GROUND', '-∞ dBV', '2048 / 4095']],
  ['voltage', 'unipolar', 1.7, '', '1.8V LVCMOS', ['+ POSITIVE (+1.70V)', '1.8V LVCMOS', '4.6 dBV', '2396 / 4095']],
  ['voltage', 'unipolar', 5.2, '', '5.0V USB / TTL', ['+ POSITIVE (+5.20V)', '5.0V USB / TTL', '14.3 dBV', '3112 / 4095']],
  ['voltage', 'unipolar', 7, '', 'ANALOG / VAR', ['+ POSITIVE (+7.00V)', 'ANALOG / VAR', '16.9 dBV', '3481 / 4095']],
  ['voltage', 'unipolar', 9.0, 'alert', 'OVER-VOLTAGE WARN', ['+ POSITIVE (+9.00V)', 'HIGH SUPPLY (>8.5V)', '19.1 dBV', '3890 / 4095']],
  ['voltage', 'unipolar', 8.6, '', 'HIGH SUPPLY (>8.5V)', ['+ POSITIVE (+8.60V)', 'HIGH SUPPLY (>8.5V)', '18.7 dBV', '3808 / 4095']],
  ['voltage', 'bipolar', -12, 'alert', 'OVER-VOLTAGE WARN', ['- NEGATIVE (-12.00V)', 'HIGH SUPPLY (>8.5V)', '21.6 dBV', '0 / 4095']],
  ['current', '3.3v', NONE, '', 'SHUNT STANDBY', ['0.00 mV', '0.00 mW', '0.00 µW', '0.00 mC']],
  ['current', '3.3v', 10, 'alert', 'OC / FUSE LIMIT', ['100.0 mV (10Ω)', '33.00 mW @3.3V', '1.00 mW', '0.0 mC']],
  ['current', '5.0v', 1, '', 'NOMINAL SHUNT', ['10.0 mV (10Ω)', '5.00 mW @5.0V', '10 µW', '0.0 mC']],
  ['current', '3.3v', 6, 'warn', 'HIGH CURRENT', ['60.0 mV (10Ω)', '19.80 mW @3.3V', '360 µW', '0.0 mC']],
  ['current', '3.3v', 0.4, '', 'LOW-POWER / IDLE', ['4.0 mV (10Ω)', '1.32 mW @3.3V', '2 µW', '0.0 mC']],
  ['current', '3.3v', -3, '', 'LOW-POWER / IDLE', ['0.0 mV (10Ω)', '0.00 mW @3.3V', '0 µW', '0.0 mC']],
  ['capacitance', '1khz', NONE, '', 'RC TIMER READY', ['--- ms', '--- kΩ', '--- nC', '--- nJ']],
  ['capacitance', '1khz', 47, '', 'X7R BYPASS FILTER', ['4.70 ms', '3.39 kΩ @1kHz', '155.1 nC @3.3V', '255.9 nJ']],
  ['capacitance', '10khz', 47, '', 'X7R BYPASS FILTER', ['4.70 ms', '0.34 kΩ @10kHz', '155.1 nC @3.3V', '255.9 nJ']],
  ['capacitance', '1khz', 0.005, 'warn', 'STRAY / OPEN (<2nF)', ['1 µs', 'OPEN (∞)', '0.0 nC @3.3V', '0.0 nJ']],
  ['capacitance', '1khz', 5, '', 'C0G / NP0 DECOUPLING', ['500 µs', '31.83 kΩ @1kHz', '16.5 nC @3.3V', '27.2 nJ']],
  ['capacitance', '10khz', 35, '', 'C0G / NP0 DECOUPLING', ['3.50 ms', '0.45 kΩ @10kHz', '115.5 nC @3.3V', '190.6 nJ']],
  ['capacitance', '1khz', 80.5, 'warn', 'BULK CAPACITANCE', ['8.05 ms', '1.98 kΩ @1kHz', '265.6 nC @3.3V', '438.3 nJ']],
];

test('badge and cells per mode, sub-mode and reading', async () => {
  await withPage(async (w) => {
    // A frozen clock keeps the charge accumulator at 0 for the table.
    await w.page.evaluate(() => {
      performance.now = () => 1000;
    });
    for (const [mode, sub, value, look, badge, cells] of CASES) {
      await w.page.evaluate(
        ([m, s, v, none, open]) => {
          const test = window.__workbenchTest;
          test.actions.selectMode(m, false);
          test.setSubMode(m, s);
          const unit = { resistance: 'Ohm', voltage: 'V', current: 'mA', capacitance: 'nF' }[m];
          let record = null;
          if (v === open) record = { mode: m, value: null, raw_value_str: 'OPEN', unit, is_open: true };
          else if (v !== none) record = { mode: m, value: v, raw_value_str: String(v), unit, is_open: false };
          test.updateTelemetry(record);
        },
        [mode, sub, value, NONE, OPEN],
      );
      await w.nextFrame();
      const got = await w.page.evaluate(() => ({
        look: document.getElementById('hwStatusBadge').className,
        badge: document.getElementById('hwStatusBadge').textContent,
        cells: [1, 2, 3, 4].map((k) => document.getElementById('hwVal' + k).textContent),
      }));
      const name = `${mode}/${sub}/${value}`;
      assert.deepEqual(
        got,
        { look: look ? 'hw-status-badge ' + look : 'hw-status-badge', badge, cells },
        name,
      );
    }
    assert.deepEqual(w.errors, []);
  });
});

test('charge accumulates over current records, capped at 5 s a gap, and Reset Stats clears it', async () => {
  await withPage(async (w) => {
    await w.page.evaluate(() => {
      window.__now = 1000;
      performance.now = () => window.__now;
      window.__workbenchTest.actions.selectMode('current', false);
    });
    const steps = [
      // [clock ms, current mA or null for a mode round trip, charge cell]
      [1000, 4, '0.0 mC'],
      [3000, 4, '8.0 mC'],
      [13000, 2, '18.0 mC'],
      [14000, 'round trip', '20.0 mC'],
    ];
    for (const [now, current, cell] of steps) {
      await w.page.evaluate(
        ([t, i]) => {
          window.__now = t;
          if (i === 'round trip') {
            window.__workbenchTest.actions.selectMode('voltage', false);
            window.__workbenchTest.actions.selectMode('current', false);
          } else {
            const record = { mode: 'current', value: i, raw_value_str: String(i), unit: 'mA', is_open: false };
            window.onBackendEvent({ event: 'ble_frame', payload: { raw: 'x', timestamp: 't', parsed: [record] } });
          }
        },
        [now, current],
      );
      await w.nextFrame();
      assert.equal(await w.text('#hwVal4'), cell, `at ${now} ms`);
    }
    await w.page.click('#btnResetStats');
    await w.page.evaluate(() => {
      window.__now = 15000;
      window.__workbenchTest.updateTelemetry(null);
    });
    await w.nextFrame();
    assert.equal(await w.text('#hwVal4'), '0.00 mC');
    await w.page.evaluate(() => {
      window.__now = 16000;
      const record = { mode: 'current', value: 1, raw_value_str: '1.00', unit: 'mA', is_open: false };
      window.onBackendEvent({ event: 'ble_frame', payload: { raw: 'x', timestamp: 't', parsed: [record] } });
    });
    await w.nextFrame();
    assert.equal(await w.text('#hwVal4'), '2.0 mC', 'the sample time (14 s) survives the reset');
  });
});
