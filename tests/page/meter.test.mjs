// The meter: mode fractions, captions per mode, the dial per mode and sub-mode, records
// driving readout, needle, statistics and trend, and junk records that must do no harm.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { useWorkbench } from './support/page.mjs';

const UNITS = { resistance: 'Ohm', voltage: 'V', current: 'mA', capacitance: 'nF' };
const FULL_SCALE = { resistance: 5000, voltage: 10, current: 10, capacitance: 100 };

// A record as the native side writes it.
function rec(mode, value) {
  if (value === null) {
    return { mode, value: null, raw_value_str: 'OPEN', unit: UNITS[mode], is_open: true, normalized: 1 };
  }
  const normalized = Math.min(1, Math.abs(value) / FULL_SCALE[mode]);
  return { mode, value, raw_value_str: value.toFixed(2), unit: UNITS[mode], is_open: false, normalized };
}

function frame(...parsed) {
  return { raw: 'x', timestamp: '10:00:00.000', parsed };
}

const { withPage } = useWorkbench({ before, after });

// Opens the page and lets its start-up frame pass.
const withMeter = (fn) =>
  withPage(async (w) => {
    await w.nextFrame();
    await fn(w);
  });

// Waits until the needle has reached its target (the animation runs every frame).
// The needle's transform as "translate(x, y) rotate(degrees)", read from its transform
// list, so that it does not depend on how the browser writes the attribute back.
function needleTransform(w) {
  return w.page.evaluate(() => {
    const list = document.getElementById('needleGroup').transform.baseVal;
    const move = list.getItem(0).matrix;
    return `translate(${move.e}, ${move.f}) rotate(${list.getItem(1).angle.toFixed(2)})`;
  });
}

async function needleSettled(w) {
  await w.page.waitForFunction(
    () => {
      const { needle } = window.__workbenchTest.state();
      return needle.at === needle.target;
    },
    null,
    { timeout: 10000 },
  );
  await w.nextFrame();
}

describe('mode fraction', () => {
  test('the fraction per mode and sub-mode', async () => {
    const cases = [
      // [mode, sub-mode, value, open, fraction]
      ['resistance', 'nonlinear', 1500, false, 0.5],
      ['resistance', 'nonlinear', 0, false, 0],
      ['resistance', 'nonlinear', -200, false, 0],
      ['resistance', 'nonlinear', 1e9, false, 0.96],
      ['resistance', 'nonlinear', null, false, 1],
      ['resistance', 'nonlinear', 100, true, 1],
      ['resistance', 'linear', 2500, false, 0.5],
      ['resistance', 'linear', 6000, false, 1],
      ['resistance', 'linear', null, true, 1],
      ['voltage', 'bipolar', -10, false, 0],
      ['voltage', 'bipolar', 0, false, 0.5],
      ['voltage', 'bipolar', 10, false, 1],
      ['voltage', 'bipolar', 25, false, 1],
      ['voltage', 'bipolar', null, true, 0.5],
      ['voltage', 'unipolar', -3.3, false, 0.33],
      ['voltage', 'unipolar', 12, false, 1],
      ['voltage', 'unipolar', null, true, 0],
      ['current', '3.3v', -4, false, 0.4],
      ['current', '5.0v', 12, false, 1],
      ['current', '3.3v', null, true, 0],
      ['capacitance', '1khz', 47, false, 0.47],
      ['capacitance', '10khz', -250, false, 1],
      ['capacitance', '1khz', null, true, 0],
    ];
    await withMeter(async (w) => {
      const got = await w.page.evaluate(
        (rows) =>
          rows.map(([mode, sub, value, isOpen]) => {
            window.__workbenchTest.setSubMode(mode, sub);
            return window.__workbenchTest.fractionOf(mode, value, isOpen);
          }),
        cases,
      );
      cases.forEach((c, i) => assert.ok(Math.abs(got[i] - c[4]) < 1e-12, `${c.slice(0, 4)} -> ${got[i]}`));
    });
  });
});

describe('captions per mode', () => {
  const rows = [
    {
      mode: 'resistance',
      title: 'Resistance Measurement',
      label: 'LIVE RESISTANCE',
      gauge: 'ANALOG METER • OHMS (Ω)',
      circuit: 'HW: R-Divider Bridge + VQ1712 12-Bit ADC',
      footer: 'Front-End: R-Divider Bridge + VQ1712 12-Bit ADC',
      subtitle: 'KX-R9 • OHMMETER BRIDGE',
      unit: 'Ohm',
      symbol: 'Ω (Ohms • Bridge)',
      range: '0 – 5k Ω (OL: ∞)',
      accent: '#6ccb5f',
      labels: ['CONDUCTANCE (G)', 'BRIDGE V_SENSE', 'VQ1712 12-BIT ADC', 'LOOP / CONTINUITY'],
      subLabels: ['Scale: Non-Linear Bridge (Ω)', 'Scale: Linear (0–5kΩ)'],
    },
    {
      mode: 'voltage',
      title: 'DC Voltage Measurement',
      label: 'LIVE DC VOLTAGE',
      gauge: 'ANALOG METER • DC VOLTS (V)',
      circuit: 'HW: LTA-44 Diff-Amp (Zin=1MΩ, Vref=2.048V)',
      footer: 'Front-End: LTA-44 Diff-Amp (Zin=1MΩ, Vref=2.048V)',
      subtitle: 'LTA-44 DIFF-AMP • VOLTMETER',
      unit: 'V',
      symbol: 'V (DC Volts)',
      range: '0 – 10 V / ±10 V',
      accent: '#60cdff',
      labels: ['POLARITY & SENSE', 'DETECTED RAIL', 'SIGNAL LEVEL (dBV)', 'VQ1712 12-BIT ADC'],
      subLabels: ['Dial: Unipolar (0–10V)', 'Dial: Zero-Center (±10V)'],
    },
    {
      mode: 'current',
      title: 'Current Measurement',
      label: 'LIVE SHUNT CURRENT',
      gauge: 'ANALOG METER • CURRENT (mA)',
      circuit: 'HW: INA196 High-Side Current Shunt (Gain 20V/V)',
      footer: 'Front-End: INA196 High-Side Current Shunt (Gain 20V/V)',
      subtitle: 'INA196 SHUNT MONITOR • AMMETER',
      unit: 'mA',
      symbol: 'mA (DC Shunt Current)',
      range: '0 – 10 mA (Fuse 10mA)',
      accent: '#f7b93e',
      labels: ['SHUNT V_BURDEN', 'LOAD POWER (P=V·I)', 'SHUNT JOULE HEAT', 'ACCUMULATED CHARGE'],
      subLabels: ['Rail Ref: 3.3V MCU VDD', 'Rail Ref: 5.0V USB VBUS'],
    },
    {
      mode: 'capacitance',
      title: 'Capacitance Measurement',
      label: 'LIVE CAPACITANCE',
      gauge: 'ANALOG METER • CAPACITANCE (nF)',
      circuit: 'HW: NE555 RC Charge/Discharge Timer (τ = R·C)',
      footer: 'Front-End: NE555 RC Charge/Discharge Timer (τ = R·C)',
      subtitle: 'NE555 RC CAPTURE • CAPACITANCE',
      unit: 'nF',
      symbol: 'nF (Capacitance • RC)',
      range: '0 – 100 nF (R_ref=100kΩ)',
      accent: '#9ea8ff',
      labels: ['RC TIME CONST (τ)', 'REACTANCE (Xc)', 'STORED CHARGE (Q)', 'DIELECTRIC ENERGY'],
      subLabels: ['Test Freq: Xc @ 1 kHz', 'Test Freq: Xc @ 10 kHz'],
    },
  ];

  const shown = (page) =>
    page.evaluate(() => {
      const t = (id) => document.getElementById(id).textContent;
      return {
        active: [...document.querySelectorAll('.mode-tab.active')].map((e) => e.dataset.mode),
        hwMode: document.getElementById('gaugeContainer').getAttribute('data-hw-mode'),
        title: t('consoleTitle'),
        label: t('readoutLabel'),
        gauge: t('gaugeScaleTitle'),
        circuit: t('hwCircuitBadge'),
        footer: t('footerHwText'),
        subtitle: t('dialSubtitleText'),
        unit: t('readoutUnit'),
        symbol: t('dialUnitSymbol'),
        symbolFill: document.getElementById('dialUnitSymbol').getAttribute('fill'),
        pivotFill: document.getElementById('pivotCenterDot').getAttribute('fill'),
        range: t('rangeLabel'),
        labels: [1, 2, 3, 4].map((k) => t('hwLabel' + k)),
        subLabel: t('hwSubModeText'),
      };
    });

  test('a tab click writes every caption, sends set_mode and logs the switch', async () => {
    await withMeter(async (w) => {
      for (const row of rows) {
        await w.clearSent();
        await w.page.click(`.mode-tab[data-mode="${row.mode}"]`);
        await w.nextFrame();
        const got = await shown(w.page);
        assert.deepEqual(got, {
          active: [row.mode],
          hwMode: row.mode,
          title: row.title,
          label: row.label,
          gauge: row.gauge,
          circuit: row.circuit,
          footer: row.footer,
          subtitle: row.subtitle,
          unit: row.unit,
          symbol: row.symbol,
          symbolFill: row.accent,
          pivotFill: row.accent,
          range: row.range,
          labels: row.labels,
          subLabel: row.subLabels[0],
        });
        assert.deepEqual(await w.sent(), [{ action: 'set_mode', mode: row.mode }]);
        const log = await w.text('#logTerminal');
        assert.ok(
          log.includes(`Measurement mode switched to ${row.mode.toUpperCase()} (${row.circuit})`),
          `log row for ${row.mode}`,
        );
        await w.clearSent();
        await w.page.click('#hwSubModeBtn');
        assert.equal(await w.text('#hwSubModeText'), row.subLabels[1]);
        await w.page.click('#hwSubModeBtn');
        assert.equal(await w.text('#hwSubModeText'), row.subLabels[0]);
        assert.deepEqual(await w.sent(), [], 'sub-mode switches send nothing');
      }
      assert.deepEqual(w.errors, []);
    });
  });
});

describe('dial', () => {
  // Expected drawing per mode and sub-mode; label positions are [x, y] of the first and
  // last label, from the dial's centre (220, 190), main radius 160 and label radius.
  const dials = [
    {
      mode: 'resistance',
      toggles: 0,
      minor: 31,
      labels: ['0Ω', '150', '500', '1k', '1.5k', '2.5k', '5k', '∞ OL'],
      lastLabelFill: '#ff99a4',
      zones: ['#60cdff', '#6ccb5f', '#f7b93e', '#ff99a4'],
      firstLabelAt: ['97.0', '194.0'],
      lastLabelAt: ['343.0', '194.0'],
      inner: { paths: 1, dashed: '4 3', segments: 0 },
      center: ['polyline', 'circle', 'circle'],
      centerAt: 'translate(220, 105)',
    },
    {
      mode: 'resistance',
      toggles: 1,
      minor: 20,
      labels: ['0Ω', '1k', '2k', '3k', '4k', '5k (OL)'],
      lastLabelFill: '#ff99a4',
      zones: ['#60cdff', '#6ccb5f', '#f7b93e', '#ff99a4'],
      firstLabelAt: ['97.0', '194.0'],
      lastLabelAt: ['343.0', '194.0'],
      inner: { paths: 1, dashed: '4 3', segments: 0 },
      center: ['polyline', 'circle', 'circle'],
      centerAt: 'translate(220, 105)',
    },
    {
      mode: 'voltage',
      toggles: 0,
      minor: 20,
      labels: ['0V', '2V', '4V', '6V', '8V', '10V', '1.8V', '3.3V VDD', '5.0V USB'],
      lastLabelFill: '#60cdff',
      zones: ['rgba(255,255,255,0.28)', '#6ccb5f', '#60cdff', '#ff99a4'],
      firstLabelAt: ['97.0', '194.0'],
      lastLabelAt: ['220.0', '87.0'],
      inner: { paths: 0, segments: 0 },
      center: ['line', 'line', 'line', 'line'],
      centerAt: 'translate(220, 105)',
    },
    {
      mode: 'voltage',
      toggles: 1,
      minor: 16,
      labels: ['-10V', '-5V', '0V (GND)', '+5V', '+10V'],
      labelFills: ['#9ea8ff', '#9ea8ff', '#60cdff', '#6ccb5f', '#6ccb5f'],
      lastLabelFill: '#6ccb5f',
      zones: ['#ff99a4', '#9ea8ff', '#60cdff', '#6ccb5f', '#ff99a4'],
      firstLabelAt: ['97.0', '194.0'],
      lastLabelAt: ['343.0', '194.0'],
      inner: { paths: 0, segments: 0 },
      center: ['line', 'line', 'line', 'line'],
      centerAt: 'translate(220, 105)',
    },
    {
      mode: 'current',
      toggles: 0,
      minor: 20,
      labels: ['0mA', '2mA', '4mA', '6mA', '8mA', '10mA'],
      lastLabelFill: '#ff99a4',
      zones: ['#60cdff', '#6ccb5f', '#f7b93e', '#ff99a4'],
      firstLabelAt: ['97.0', '194.0'],
      lastLabelAt: ['343.0', '194.0'],
      inner: { paths: 20, segments: 20 },
      center: ['line', 'line', 'circle', 'text'],
      centerAt: 'translate(220, 104)',
    },
    {
      mode: 'capacitance',
      toggles: 0,
      minor: 20,
      labels: ['0nF', '20nF', '40nF', '60nF', '80nF', '100nF', 'τ:0ms', '2ms', '4ms', '6ms', '8ms', '10ms'],
      lastLabelFill: '#9ea8ff',
      zones: ['rgba(255,255,255,0.28)', '#60cdff', '#6ccb5f', '#9ea8ff'],
      firstLabelAt: ['97.0', '194.0'],
      // The time scale's end label moves 8 units in, clear of "100nF".
      lastLabelAt: ['307.0', '194.0'],
      inner: { paths: 1, segments: 0 },
      center: ['line', 'line', 'line', 'line', 'rect'],
      centerAt: 'translate(220, 104)',
    },
  ];

  const drawn = (page) =>
    page.evaluate(() => {
      const labels = [...document.querySelectorAll('#gaugeTicks .gauge-label')];
      const innerPaths = [...document.querySelectorAll('#gaugeInnerFeature path')];
      const centerGroup = document.querySelector('#gaugeCenterGraphic > g');
      return {
        minor: document.querySelectorAll('#gaugeTicks .gauge-tick.minor').length,
        major: document.querySelectorAll('#gaugeTicks .gauge-tick.major').length,
        labels: labels.map((e) => e.textContent),
        labelFills: labels.map((e) => e.getAttribute('fill')),
        firstLabelAt: [labels[0].getAttribute('x'), labels[0].getAttribute('y')],
        lastLabelAt: [labels.at(-1).getAttribute('x'), labels.at(-1).getAttribute('y')],
        zones: [...document.querySelectorAll('#gaugeZoneArcs path')].map((e) => e.getAttribute('stroke')),
        innerPaths: innerPaths.length,
        dashed: innerPaths[0] ? innerPaths[0].getAttribute('stroke-dasharray') : null,
        segments: document.querySelectorAll('[id^="currSeg_"]').length,
        dielectric: !!document.getElementById('capDielectricFill'),
        center: [...centerGroup.children].map((e) => e.tagName),
        centerAt: centerGroup.getAttribute('transform'),
      };
    });

  test('zones, ticks, labels, inner feature and centre symbol per mode and sub-mode', async () => {
    await withMeter(async (w) => {
      for (const d of dials) {
        await w.page.evaluate(
          ([mode, toggles]) => {
            const { actions } = window.__workbenchTest;
            actions.selectMode(mode, false);
            for (let i = 0; i < toggles; i++) actions.toggleHwSubMode();
          },
          [d.mode, d.toggles],
        );
        const got = await drawn(w.page);
        const name = `${d.mode}/${d.toggles}`;
        assert.equal(got.minor, d.minor, `${name} minor ticks`);
        assert.equal(got.major, d.labels.length, `${name} major ticks`);
        assert.deepEqual(got.labels, d.labels, `${name} labels`);
        if (d.labelFills) assert.deepEqual(got.labelFills, d.labelFills, `${name} label colours`);
        assert.equal(got.labelFills.at(-1), d.lastLabelFill, `${name} last label colour`);
        assert.deepEqual(got.zones, d.zones, `${name} zones`);
        assert.deepEqual(got.firstLabelAt, d.firstLabelAt, `${name} first label`);
        assert.deepEqual(got.lastLabelAt, d.lastLabelAt, `${name} last label`);
        assert.equal(got.innerPaths, d.inner.paths, `${name} inner feature`);
        if (d.inner.dashed) assert.equal(got.dashed, d.inner.dashed);
        assert.equal(got.segments, d.inner.segments, `${name} load bar`);
        assert.equal(got.dielectric, d.mode === 'capacitance', `${name} dielectric`);
        assert.deepEqual(got.center, d.center, `${name} centre symbol`);
        assert.equal(got.centerAt, d.centerAt);
        // Switching back and forth redraws rather than piling up.
        await w.call('redrawDial');
        assert.equal((await drawn(w.page)).minor, d.minor, `${name} redraw`);
      }
    });
  });

  test('labels keep clear of each other, the subtitle, the unit symbol and the centre symbol on every face', async () => {
    const faces = [
      ['resistance', 'nonlinear'], ['resistance', 'linear'], ['voltage', 'unipolar'], ['voltage', 'bipolar'],
      ['current', '3.3v'], ['current', '5.0v'], ['capacitance', '1khz'], ['capacitance', '10khz'],
    ];
    await withMeter(async (w) => {
      for (const [mode, sub] of faces) {
        const clashes = await w.page.evaluate(([m, s]) => {
          const test = window.__workbenchTest;
          test.actions.selectMode(m, false);
          test.setSubMode(m, s);
          // Font boxes in the drawing's units, which are larger than the glyphs.
          const box = (el, name) => {
            const b = el.getBBox();
            return { name, left: b.x, top: b.y, right: b.x + b.width, bottom: b.y + b.height };
          };
          const apart = (a, b) => a.right + 1 <= b.left || b.right + 1 <= a.left || a.bottom + 1 <= b.top || b.bottom + 1 <= a.top;
          const labels = [...document.querySelectorAll('#gaugeTicks .gauge-label')].map((el) => box(el, el.textContent));
          const fixed = [
            box(document.getElementById('dialSubtitleText'), 'subtitle'),
            box(document.getElementById('dialUnitSymbol'), 'unit symbol'),
            box(document.getElementById('gaugeCenterGraphic'), 'centre symbol'),
            { name: 'pivot', left: 208, top: 178, right: 232, bottom: 202 },
          ];
          const found = [];
          labels.forEach((a, i) => {
            for (const b of [...labels.slice(i + 1), ...fixed]) if (!apart(a, b)) found.push(`${a.name} / ${b.name}`);
          });
          fixed.forEach((a, i) => {
            for (const b of fixed.slice(i + 1)) if (!apart(a, b)) found.push(`${a.name} / ${b.name}`);
          });
          // The inner feature (load bar, scale arcs) never runs through the subtitle or the unit symbol.
          for (const path of document.querySelectorAll('#gaugeInnerFeature path')) {
            const length = path.getTotalLength();
            const half = Number(path.getAttribute('stroke-width')) / 2;
            for (const b of fixed.slice(0, 2)) {
              for (let k = 0; k <= 40; k++) {
                const p = path.getPointAtLength((length * k) / 40);
                if (p.x + half > b.left && p.x - half < b.right && p.y + half > b.top && p.y - half < b.bottom) {
                  found.push(`${path.id || 'inner arc'} / ${b.name}`);
                  break;
                }
              }
            }
          }
          return found;
        }, [mode, sub]);
        assert.deepEqual(clashes, [], `${mode}/${sub}`);
      }
    });
  });

  test('arc paths and tick geometry', async () => {
    await withMeter(async (w) => {
      const cases = [
        [[220, 190, 160, 0, 1], 'M 60.0 190.0 A 160 160 0 0 1 380.0 190.0'],
        [[220, 190, 160, 0.5, 1], 'M 220.0 30.0 A 160 160 0 0 1 380.0 190.0'],
        [[220, 190, 108, 0.25, 0.75], 'M 143.6 113.6 A 108 108 0 0 1 296.4 113.6'],
      ];
      for (const [args, path] of cases) {
        assert.equal(await w.call('arcPath', ...args), path);
      }
      // The 1.5k tick of the bridge scale stands straight up, from radius 140 to 156.
      const tick = await w.page.evaluate(() => {
        const line = document.querySelectorAll('#gaugeTicks .gauge-tick.major')[4];
        return ['x1', 'y1', 'x2', 'y2', 'stroke', 'stroke-width'].map((a) => line.getAttribute(a));
      });
      assert.deepEqual(tick, ['220.0', '50.0', '220.0', '34.0', 'rgba(255,255,255,0.82)', '1.8']);
    });
  });
});

describe('records', () => {
  test('a list applies the record of the shown mode, else the first, switching silently', async () => {
    await withMeter(async (w) => {
      await w.act('selectMode', 'current', false);
      await w.send('ble_frame', frame(rec('voltage', 3.3), rec('current', 4.8)));
      await w.nextFrame();
      assert.equal(await w.text('#readoutValue'), '4.80');
      assert.equal(await w.text('#readoutUnit'), 'mA');
      await w.act('selectMode', 'resistance', false);
      await w.clearSent();
      await w.send('ble_frame', frame(rec('voltage', 3.3), rec('current', 4.8)));
      await w.nextFrame();
      assert.equal((await w.state()).mode, 'voltage');
      assert.equal(await w.text('#consoleTitle'), 'DC Voltage Measurement');
      assert.equal(await w.text('#readoutValue'), '3.30');
      assert.deepEqual(await w.sent(), [], 'a reading switches the page without set_mode');
      await w.send('ble_frame', frame());
      await w.send('ble_frame', { raw: 'x', timestamp: 't' });
      await w.nextFrame();
      assert.equal(await w.text('#readoutValue'), '3.30', 'empty and absent lists change nothing');
    });
  });

  test('a mode switch shows the placeholder until the first reading of the new mode, which starts the statistics again', async () => {
    const shown = (w) =>
      w.page.evaluate(() => ({
        readout: ['readoutValue', 'readoutUnit', 'statMin', 'statMax', 'statAvg', 'statCount'].map(
          (id) => document.getElementById(id).textContent,
        ),
        open: document.getElementById('readoutValue').classList.contains('open-state'),
        history: window.__workbenchTest.state().history.map((f) => Number(f.toFixed(4))),
      }));
    await withMeter(async (w) => {
      await w.send('ble_frame', frame(rec('resistance', 1484.71)));
      await w.send('ble_frame', frame(rec('resistance', 1500)));
      await w.nextFrame();
      const ohms = [0.4974, 0.5];
      assert.deepEqual(await shown(w), { readout: ['1500.00', 'Ohm', '1484.7', '1500.0', '1492.4', '2'], open: false, history: ohms });
      await w.page.click('.mode-tab[data-mode="resistance"]');
      await w.nextFrame();
      assert.equal((await shown(w)).readout[0], '1500.00', 'the shown mode chosen again keeps its readings');
      await w.page.click('.mode-tab[data-mode="voltage"]');
      await w.nextFrame();
      assert.deepEqual(await shown(w), { readout: ['---.-', 'V', '---', '---', '---', '0'], open: false, history: ohms });
      await w.send('ble_frame', frame(rec('voltage', 3.3)));
      await w.nextFrame();
      assert.deepEqual(await shown(w), { readout: ['3.30', 'V', '3.3', '3.3', '3.3', '1'], open: false, history: [...ohms, 0.33] });
      // A reading of another mode switches the page and starts its statistics.
      await w.send('ble_frame', frame(rec('resistance', null)));
      await w.send('ble_frame', frame(rec('capacitance', 47)));
      await w.nextFrame();
      assert.deepEqual(await shown(w), {
        readout: ['47.00', 'nF', '47.0', '47.0', '47.0', '1'],
        open: false,
        history: [...ohms, 0.33, 1, 0.47],
      });
      await w.send('ble_frame', frame(rec('resistance', null)));
      await w.page.click('.mode-tab[data-mode="current"]');
      await w.nextFrame();
      assert.deepEqual((await shown(w)).readout.slice(0, 2), ['---.-', 'mA']);
      assert.equal((await shown(w)).open, false, 'the placeholder is not shown as an open reading');
    });
  });

  test('statistics count closed readings only, with signed values; Reset Stats keeps the readout', async () => {
    await withMeter(async (w) => {
      await w.act('selectMode', 'current', false);
      for (const v of [2, -4, 9.25]) await w.send('ble_frame', frame(rec('current', v)));
      await w.send('ble_frame', frame(rec('current', null)));
      await w.nextFrame();
      const stats = () =>
        w.page.evaluate(() =>
          ['statMin', 'statMax', 'statAvg', 'statCount'].map((id) => document.getElementById(id).textContent),
        );
      assert.deepEqual(await stats(), ['-4.0', '9.3', '2.4', '3']);
      assert.deepEqual((await w.state()).history, [0.2, 0.4, 0.925, 0]);
      assert.equal(await w.text('#readoutValue'), 'OPEN');
      await w.page.click('#btnResetStats');
      await w.nextFrame();
      assert.deepEqual(await stats(), ['---', '---', '---', '0']);
      assert.deepEqual((await w.state()).history, []);
      assert.equal(await w.text('#readoutValue'), 'OPEN', 'the readout stays');
    });
  });

  test('an open resistance reading: needle at full scale, OPEN in the critical look, no statistic', async () => {
    await withMeter(async (w) => {
      await w.send('ble_frame', frame(rec('resistance', 1500)));
      await w.send('ble_frame', frame(rec('resistance', null)));
      await needleSettled(w);
      const got = await w.page.evaluate(() => ({
        value: document.getElementById('readoutValue').textContent,
        open: document.getElementById('readoutValue').classList.contains('open-state'),
        color: getComputedStyle(document.getElementById('readoutValue')).color,
        percent: document.getElementById('gaugePercent').textContent,
        history: window.__workbenchTest.state().history,
        count: document.getElementById('statCount').textContent,
      }));
      assert.equal(await needleTransform(w), 'translate(220, 190) rotate(180.00)');
      assert.deepEqual(got, {
        value: 'OPEN',
        open: true,
        color: 'rgb(255, 153, 164)',
        percent: '100.0% FS',
        history: [0.5, 1],
        count: '1',
      });
      await w.send('ble_frame', frame(rec('resistance', 1500)));
      await needleSettled(w);
      assert.equal(await needleTransform(w), 'translate(220, 190) rotate(90.00)');
      assert.equal(
        await w.page.evaluate(() => document.getElementById('readoutValue').classList.contains('open-state')),
        false,
      );
    });
  });

  test('bipolar voltage: ends and centre of the dial, parked at the top before any voltage record', async () => {
    await withMeter(async (w) => {
      await w.page.click('.mode-tab[data-mode="voltage"]');
      await w.page.click('#hwSubModeBtn');
      assert.equal((await w.state()).needle.target, 0.5);
      await needleSettled(w);
      assert.equal(await w.text('#gaugePercent'), '50.0% FS');
      for (const [volts, angle] of [
        [-10, '0.00'],
        [0, '90.00'],
        [10, '180.00'],
      ]) {
        await w.send('ble_frame', frame(rec('voltage', volts)));
        await needleSettled(w);
        assert.equal(await needleTransform(w), `translate(220, 190) rotate(${angle})`);
      }
      // Back to unipolar re-reads the last record: +10 V is full scale there too.
      await w.page.click('#hwSubModeBtn');
      assert.equal((await w.state()).needle.target, 1);
    });
  });

  test('load bar and dielectric follow the needle', async () => {
    await withMeter(async (w) => {
      await w.send('ble_frame', frame(rec('current', 6.2)));
      await needleSettled(w);
      const strokes = await w.page.evaluate(() =>
        Array.from({ length: 20 }, (_, s) => document.getElementById('currSeg_' + s).getAttribute('stroke')),
      );
      const unlit = 'rgba(255, 255, 255, 0.09)';
      assert.deepEqual(strokes, [...Array(12).fill('#6ccb5f'), ...Array(8).fill(unlit)]);
      await w.send('ble_frame', frame(rec('current', 9.6)));
      await needleSettled(w);
      const lit = await w.page.evaluate(() => document.getElementById('currSeg_18').getAttribute('stroke'));
      assert.equal(lit, '#ff99a4');
      await w.send('ble_frame', frame(rec('capacitance', 100)));
      await needleSettled(w);
      const rect = await w.page.evaluate(() =>
        ['y', 'height', 'fill'].map((a) => document.getElementById('capDielectricFill').getAttribute(a)),
      );
      assert.deepEqual(rect, ['-7', '14', 'rgba(96, 205, 255, 0.87)']);
      await w.send('ble_frame', frame(rec('capacitance', 0)));
      await needleSettled(w);
      const empty = await w.page.evaluate(() =>
        ['y', 'height', 'fill'].map((a) => document.getElementById('capDielectricFill').getAttribute(a)),
      );
      assert.deepEqual(empty, ['5', '2', 'rgba(96, 205, 255, 0.22)']);
    });
  });

  test('a needle at rest and an unchanged page ask for no frames', async () => {
    await withMeter(async (w) => {
      await w.send('ble_frame', frame(rec('resistance', 1500)));
      await needleSettled(w);
      // Frames the page requests while three frames pass.
      const requested = await w.page.evaluate(
        () =>
          new Promise((resolve) => {
            const raf = window.requestAnimationFrame.bind(window);
            let count = 0;
            window.requestAnimationFrame = (cb) => {
              count += 1;
              return raf(cb);
            };
            raf(() => raf(() => raf(() => resolve(count))));
          }),
      );
      assert.equal(requested, 0);
    });
  });

  test('junk records and lists do no harm', async () => {
    await withMeter(async (w) => {
      const junk = [
        [null],
        [undefined],
        [42, 'text'],
        [{ mode: 'constructor', value: 'abc', raw_value_str: '<b>x</b>', unit: null, is_open: 'yes' }],
        [{ mode: '__proto__', value: Infinity }],
        [{}],
      ];
      for (const parsed of junk) await w.send('ble_frame', { raw: 'x', timestamp: 't', parsed });
      await w.send('ble_frame', { raw: 'x', timestamp: 't', parsed: 'not a list' });
      await w.nextFrame();
      assert.deepEqual(w.errors, []);
      assert.equal((await w.state()).mode, 'resistance');
      assert.equal(await w.text('#statCount'), '0');
      assert.ok(!(await w.page.innerHTML('#readoutValue')).includes('<b>'), 'record text stays text');
      await w.send('ble_frame', frame(rec('resistance', 1000)));
      await w.nextFrame();
      assert.equal(await w.text('#readoutValue'), '1000.00');
      assert.equal(await w.text('#statCount'), '1');
    });
  });
});

describe('trend chart', () => {
  test('holds the last 60 fractions and spans the chart once full', async () => {
    await withMeter(async (w) => {
      await w.page.evaluate(() => {
        window.__strokes = [];
        const line = CanvasRenderingContext2D.prototype.lineTo;
        CanvasRenderingContext2D.prototype.lineTo = function (x, y) {
          window.__strokes.push(x);
          return line.call(this, x, y);
        };
      });
      for (let i = 0; i < 61; i++) await w.send('ble_frame', frame(rec('capacitance', i)));
      await w.nextFrame();
      const got = await w.page.evaluate(() => ({
        history: window.__workbenchTest.state().history,
        width: document.getElementById('trendCanvas').parentElement.clientWidth,
        xs: window.__strokes,
      }));
      assert.equal(got.history.length, 60);
      assert.equal(got.history[0], 0.01, 'the first fraction was dropped');
      assert.equal(got.history[59], 0.6);
      assert.ok(
        got.xs.some((x) => Math.abs(x - (got.width - 8)) < 1e-9),
        'the line reaches the right edge',
      );
    });
  });

  test('sizes its backing store for the pixel ratio and shows the waiting text with under two values', async () => {
    await withMeter(async (w) => {
      const got = await w.page.evaluate(() => {
        const texts = [];
        const fillText = CanvasRenderingContext2D.prototype.fillText;
        CanvasRenderingContext2D.prototype.fillText = function (t, ...rest) {
          texts.push(t);
          return fillText.call(this, t, ...rest);
        };
        Object.defineProperty(window, 'devicePixelRatio', { get: () => 1.5, configurable: true });
        window.__workbenchTest.drawTrend();
        const canvas = document.getElementById('trendCanvas');
        const well = canvas.parentElement;
        return {
          texts,
          backing: [canvas.width, canvas.height],
          expected: [Math.floor(well.clientWidth * 1.5), Math.floor(well.clientHeight * 1.5)],
        };
      });
      assert.deepEqual(got.texts, ['Waiting for BLE or UART telemetry stream...']);
      assert.deepEqual(got.backing, got.expected);
    });
  });
});

describe('a flood of readings', () => {
  // Delivers `perFrame` voltage readings in each of `frames` animation frames, as a fast
  // board does, and counts how often the shown count changed and the trend was redrawn.
  const flood = (w, frames, perFrame) =>
    w.page.evaluate(
      ([frames, perFrame]) =>
        new Promise((done) => {
          const shown = document.getElementById('statCount');
          let changes = 0;
          const watcher = new MutationObserver(() => (changes += 1));
          watcher.observe(shown, { childList: true, characterData: true, subtree: true });
          const trend = document.getElementById('trendCanvas').getContext('2d');
          const clear = trend.clearRect.bind(trend);
          let trendDraws = 0;
          trend.clearRect = (...area) => {
            trendDraws += 1;
            clear(...area);
          };
          let n = 0;
          const deliver = (frame) => {
            for (let i = 0; i < perFrame; i++, n++) {
              const value = (n % 100) / 10;
              const reading = { mode: 'voltage', value, raw_value_str: value.toFixed(2), unit: 'V', is_open: false };
              window.onBackendEvent({
                event: 'uart_rx',
                payload: { raw: 'V', hex: '56', byte_len: 1, timestamp: 't', parsed: [reading] },
              });
            }
            if (frame + 1 < frames) requestAnimationFrame(() => deliver(frame + 1));
            else done({ changes, trendDraws, last: ((n - 1) % 100) / 10 });
          };
          requestAnimationFrame(() => deliver(0));
        }),
      [frames, perFrame],
    );
  const TEXTS = ['readoutValue', 'statMin', 'statMax', 'statAvg', 'statCount'];
  const shownTexts = (w) => w.page.evaluate((ids) => ids.map((id) => document.getElementById(id).textContent), TEXTS);

  test('the texts and the trend change a few times a second and end on the computed statistics; a lone reading later shows at once', async () => {
    await withMeter(async (w) => {
      await w.act('selectMode', 'voltage', false);
      // 60 frames of 50 readings: about a second at 3,000 readings a second.
      const { changes, trendDraws, last } = await flood(w, 60, 50);
      assert.ok(changes <= 20, `the count changed ${changes} times in 60 frames`);
      assert.ok(trendDraws <= 20, `the trend was drawn ${trendDraws} times in 60 frames`);
      // The statistics as the page computes them, reading by reading.
      let sum = 0;
      for (let n = 0; n < 3000; n++) sum += (n % 100) / 10;
      const final = [last.toFixed(2), '0.0', '9.9', (sum / 3000).toFixed(1), '3000'];
      await w.page.waitForFunction(
        ([ids, want]) => ids.every((id, k) => document.getElementById(id).textContent === want[k]),
        [TEXTS, final],
        { timeout: 2000 },
      );
      assert.equal((await w.state()).history.length, 60, 'the trend took every reading');
      // The board's next reading, a moment after the flood, is no flood.
      await w.page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
      await w.send('uart_rx', { raw: 'V', hex: '56', byte_len: 1, timestamp: 't', parsed: [rec('voltage', 12)] });
      await w.nextFrame();
      assert.deepEqual(await shownTexts(w), ['12.00', '0.0', '12.0', ((sum + 12) / 3001).toFixed(1), '3001']);
    });
  });
});
