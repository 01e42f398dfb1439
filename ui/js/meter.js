// The instrument: modes and sub-modes, the analog dial and its needle, the readout,
// the statistics and the 60-sample trend chart. Records change state at once; what a
// person sees is written at most once per animation frame.

const SCALES = {
  resistance: {
    title: 'Resistance Measurement',
    label: 'LIVE RESISTANCE',
    gaugeTitle: 'ANALOG METER • OHMS (Ω)',
    dialSubtitle: 'KX-R9 • OHMMETER BRIDGE',
    hwCircuit: 'HW: R-Divider Bridge + VQ1712 12-Bit ADC',
    unit: 'Ohm',
    symbol: 'Ω (Ohms • Bridge)',
    rangeText: '0 – 5k Ω (OL: ∞)',
    accentColor: '#6ccb5f',
    hwLabels: ['CONDUCTANCE (G)', 'BRIDGE V_SENSE', 'VQ1712 12-BIT ADC', 'LOOP / CONTINUITY'],
  },
  voltage: {
    title: 'DC Voltage Measurement',
    label: 'LIVE DC VOLTAGE',
    gaugeTitle: 'ANALOG METER • DC VOLTS (V)',
    dialSubtitle: 'LTA-44 DIFF-AMP • VOLTMETER',
    hwCircuit: 'HW: LTA-44 Diff-Amp (Zin=1MΩ, Vref=2.048V)',
    unit: 'V',
    symbol: 'V (DC Volts)',
    rangeText: '0 – 10 V / ±10 V',
    accentColor: '#60cdff',
    hwLabels: ['POLARITY & SENSE', 'DETECTED RAIL', 'SIGNAL LEVEL (dBV)', 'VQ1712 12-BIT ADC'],
  },
  current: {
    title: 'Current Measurement',
    label: 'LIVE SHUNT CURRENT',
    gaugeTitle: 'ANALOG METER • CURRENT (mA)',
    dialSubtitle: 'INA196 SHUNT MONITOR • AMMETER',
    hwCircuit: 'HW: INA196 High-Side Current Shunt (Gain 20V/V)',
    unit: 'mA',
    symbol: 'mA (DC Shunt Current)',
    rangeText: '0 – 10 mA (Fuse 10mA)',
    accentColor: '#f7b93e',
    hwLabels: ['SHUNT V_BURDEN', 'LOAD POWER (P=V·I)', 'SHUNT JOULE HEAT', 'ACCUMULATED CHARGE'],
  },
  capacitance: {
    title: 'Capacitance Measurement',
    label: 'LIVE CAPACITANCE',
    gaugeTitle: 'ANALOG METER • CAPACITANCE (nF)',
    dialSubtitle: 'NE555 RC CAPTURE • CAPACITANCE',
    hwCircuit: 'HW: NE555 RC Charge/Discharge Timer (τ = R·C)',
    unit: 'nF',
    symbol: 'nF (Capacitance • RC)',
    rangeText: '0 – 100 nF (R_ref=100kΩ)',
    accentColor: '#9ea8ff',
    hwLabels: ['RC TIME CONST (τ)', 'REACTANCE (Xc)', 'STORED CHARGE (Q)', 'DIELECTRIC ENERGY'],
  },
};

// Each mode's pair of sub-modes, the starting one first.
const HW_SUB_MODE_CHOICES = {
  resistance: [
    { key: 'nonlinear', label: 'Scale: Non-Linear Bridge (Ω)' },
    { key: 'linear', label: 'Scale: Linear (0–5kΩ)' },
  ],
  voltage: [
    { key: 'unipolar', label: 'Dial: Unipolar (0–10V)' },
    { key: 'bipolar', label: 'Dial: Zero-Center (±10V)' },
  ],
  current: [
    { key: '3.3v', label: 'Rail Ref: 3.3V MCU VDD' },
    { key: '5.0v', label: 'Rail Ref: 5.0V USB VBUS' },
  ],
  capacitance: [
    { key: '1khz', label: 'Test Freq: Xc @ 1 kHz' },
    { key: '10khz', label: 'Test Freq: Xc @ 10 kHz' },
  ],
};

const MAX_HISTORY = 60;

let currentMode = 'resistance';
let hwSubModes = { resistance: 'nonlinear', voltage: 'unipolar', current: '3.3v', capacitance: '1khz' };
let lastParsedFrame = null;
let targetNormalized = 0.0;
let currentNormalized = 0.0;
let historyValues = [];
let statMin = null;
let statMax = null;
let statSum = 0.0;
let statCount = 0;

// What the readout shows; null value keeps the placeholder until the first record.
const meterReadout = { value: null, open: false, unit: SCALES.resistance.unit };

// Own-property lookup, so a record naming "constructor" or "__proto__" is no mode.
function isMeterMode(key) {
  return typeof key === 'string' && Object.prototype.hasOwnProperty.call(SCALES, key);
}

// A record's value as the meter uses it: a finite number or null.
function meterValueOf(record) {
  const v = record.value;
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

function meterClamp01(x) {
  return x < 0 ? 0 : x > 1 ? 1 : x;
}

function meterSetText(id, text) {
  const el = document.getElementById(id);
  if (el && el.textContent !== text) el.textContent = text;
}

function computeModeNormalized(mode, value, isOpen) {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : null;
  switch (mode) {
    case 'resistance': {
      if (isOpen || v === null) return 1.0;
      const r = Math.max(0, v);
      if (hwSubModes.resistance === 'linear') return meterClamp01(r / 5000);
      return Math.min(0.96, r / (r + 1500));
    }
    case 'voltage': {
      const volts = v === null ? 0 : v;
      if (hwSubModes.voltage === 'bipolar') return meterClamp01((volts + 10) / 20);
      return meterClamp01(Math.abs(volts) / 10);
    }
    case 'current':
      return meterClamp01(Math.abs(v === null ? 0 : v) / 10);
    case 'capacitance':
      return meterClamp01(Math.abs(v === null ? 0 : v) / 100);
    default:
      return 0;
  }
}

function isBipolarWithoutVoltageRecord() {
  return (
    currentMode === 'voltage' &&
    hwSubModes.voltage === 'bipolar' &&
    !(lastParsedFrame && lastParsedFrame.mode === 'voltage')
  );
}

function refreshSubModeLabel() {
  const choices = HW_SUB_MODE_CHOICES[currentMode];
  const chosen = choices.find((c) => c.key === hwSubModes[currentMode]) || choices[0];
  meterSetText('hwSubModeText', chosen.label);
}

// The last record when it belongs to the shown mode, else null.
function lastFrameOfCurrentMode() {
  return lastParsedFrame && lastParsedFrame.mode === currentMode ? lastParsedFrame : null;
}

function selectMode(mode, notify = true) {
  if (!isMeterMode(mode)) return;
  const scale = SCALES[mode];
  currentMode = mode;
  for (const tab of document.querySelectorAll('[data-mode]')) {
    tab.classList.toggle('active', tab.getAttribute('data-mode') === mode);
  }
  const gauge = document.getElementById('gaugeContainer');
  if (gauge) gauge.setAttribute('data-hw-mode', mode);
  meterSetText('consoleTitle', scale.title);
  meterSetText('readoutLabel', scale.label);
  meterSetText('gaugeScaleTitle', scale.gaugeTitle);
  meterSetText('hwCircuitBadge', scale.hwCircuit);
  meterSetText('footerHwText', 'Front-' + scale.hwCircuit.replace('HW: ', 'End: '));
  meterSetText('dialSubtitleText', scale.dialSubtitle);
  meterSetText('dialUnitSymbol', scale.symbol);
  const symbol = document.getElementById('dialUnitSymbol');
  if (symbol) symbol.setAttribute('fill', scale.accentColor);
  const pivot = document.getElementById('pivotCenterDot');
  if (pivot) pivot.setAttribute('fill', scale.accentColor);
  meterSetText('rangeLabel', scale.rangeText);
  for (let i = 0; i < 4; i++) meterSetText('hwLabel' + (i + 1), scale.hwLabels[i]);
  meterReadout.unit = scale.unit;
  scheduleFrame('meterReadout', renderMeterReadout);
  refreshSubModeLabel();
  renderGaugeTicks();
  updateHardwareTelemetry(lastFrameOfCurrentMode());
  scheduleFrame('trend', drawSparkline);
  if (isBipolarWithoutVoltageRecord()) setNeedleTarget(0.5);
  if (notify) {
    appendLog(
      'SYS',
      'Measurement mode switched to ' + mode.toUpperCase() + ' (' + scale.hwCircuit + ')',
    );
    sendIpc('set_mode', { mode });
  }
}

function toggleHwSubMode() {
  const choices = HW_SUB_MODE_CHOICES[currentMode];
  hwSubModes[currentMode] = hwSubModes[currentMode] === choices[0].key ? choices[1].key : choices[0].key;
  if (isBipolarWithoutVoltageRecord()) setNeedleTarget(0.5);
  refreshSubModeLabel();
  renderGaugeTicks();
  const record = lastFrameOfCurrentMode();
  if (record) {
    setNeedleTarget(computeModeNormalized(currentMode, meterValueOf(record), record.is_open === true));
  }
  updateHardwareTelemetry(record);
}

function resetStats() {
  statMin = null;
  statMax = null;
  statSum = 0.0;
  statCount = 0;
  historyValues = [];
  accumulatedChargeMc = 0.0;
  scheduleFrame('meterStats', renderMeterStats);
  scheduleFrame('trend', drawSparkline);
}

function applyParsedMeasurementList(parsed) {
  if (!Array.isArray(parsed) || parsed.length === 0) return;
  let chosen = null;
  for (const record of parsed) {
    if (record && record.mode === currentMode) {
      chosen = record;
      break;
    }
  }
  applyParsedMeasurement(chosen || parsed[0]);
}

function applyParsedMeasurement(record) {
  if (record === null || typeof record !== 'object') return;
  lastParsedFrame = record;
  if (record.mode && record.mode !== currentMode && isMeterMode(record.mode)) {
    selectMode(record.mode, false);
  }
  const value = meterValueOf(record);
  const isOpen = record.is_open === true;
  meterReadout.value = textOf(record.raw_value_str);
  meterReadout.open = isOpen;
  meterReadout.unit = textOf(record.unit);
  scheduleFrame('meterReadout', renderMeterReadout);
  const fraction = computeModeNormalized(currentMode, value, isOpen);
  setNeedleTarget(fraction);
  updateHardwareTelemetry(record);
  historyValues.push(fraction);
  if (historyValues.length > MAX_HISTORY) historyValues.shift();
  scheduleFrame('trend', drawSparkline);
  if (!isOpen && value !== null) {
    statCount += 1;
    statSum += value;
    if (statMin === null || value < statMin) statMin = value;
    if (statMax === null || value > statMax) statMax = value;
    scheduleFrame('meterStats', renderMeterStats);
  }
}

function renderMeterReadout() {
  const el = document.getElementById('readoutValue');
  if (el && meterReadout.value !== null) {
    if (el.textContent !== meterReadout.value) el.textContent = meterReadout.value;
    el.classList.toggle('open-state', meterReadout.open);
  }
  meterSetText('readoutUnit', meterReadout.unit);
}

function renderMeterStats() {
  if (statCount === 0) {
    meterSetText('statMin', '---');
    meterSetText('statMax', '---');
    meterSetText('statAvg', '---');
  } else {
    meterSetText('statMin', statMin.toFixed(1));
    meterSetText('statMax', statMax.toFixed(1));
    meterSetText('statAvg', (statSum / statCount).toFixed(1));
  }
  meterSetText('statCount', String(statCount));
}

// ---- Dial drawing ----

const DIAL_CX = 220;
const DIAL_CY = 190;
const DIAL_RADIUS = 160;
const INNER_RADIUS = 108;

// Point at radius rho for a fraction of full scale: 0 left, 0.5 top, 1 right.
function dialPoint(rho, fraction) {
  const theta = Math.PI - Math.PI * fraction;
  return [DIAL_CX + rho * Math.cos(theta), DIAL_CY - rho * Math.sin(theta)];
}

function buildArcPath(cx, cy, r, f1, f2) {
  const t1 = Math.PI - Math.PI * f1;
  const t2 = Math.PI - Math.PI * f2;
  const x1 = (cx + r * Math.cos(t1)).toFixed(1);
  const y1 = (cy - r * Math.sin(t1)).toFixed(1);
  const x2 = (cx + r * Math.cos(t2)).toFixed(1);
  const y2 = (cy - r * Math.sin(t2)).toFixed(1);
  return `M ${x1} ${y1} A ${r} ${r} 0 0 1 ${x2} ${y2}`;
}

function svgChild(parent, tag, attrs, text) {
  const el = document.createElementNS(parent.namespaceURI, tag);
  for (const name of Object.keys(attrs)) el.setAttribute(name, String(attrs[name]));
  if (text !== undefined) el.textContent = text;
  parent.appendChild(el);
  return el;
}

const MINOR_TICK = { a: 12, b: 5, color: 'rgba(255, 255, 255, 0.22)', width: 1, kind: 'minor' };
const MAJOR_TICK = { a: 20, b: 4, color: 'rgba(255,255,255,0.82)', width: 1.8, kind: 'major' };
const TICK_LABEL_COLOR = 'rgba(255,255,255,0.86)';

function majorTick(f, label, extra) {
  return Object.assign({}, MAJOR_TICK, { f, label }, extra || {});
}

// Minor ticks at i/n for i = 0..n, leaving out every multiple of `skipEvery`.
function minorTicks(n, skipEvery) {
  const ticks = [];
  for (let i = 0; i <= n; i++) {
    if (skipEvery && i % skipEvery === 0) continue;
    ticks.push(Object.assign({}, MINOR_TICK, { f: i / n }));
  }
  return ticks;
}

function labelledFifths(labels, lastExtra) {
  return labels.map((label, i) =>
    majorTick(i / 5, label, i === labels.length - 1 ? lastExtra : undefined),
  );
}

const CRITICAL_MARK = { color: '#ff99a4', labelColor: '#ff99a4' };

function dialTickSpecs(mode, subMode) {
  if (mode === 'resistance' && subMode === 'linear') {
    return minorTicks(25, 5).concat(
      labelledFifths(['0Ω', '1k', '2k', '3k', '4k', '5k (OL)'], CRITICAL_MARK),
    );
  }
  if (mode === 'resistance') {
    const ohms = [0, 150, 500, 1000, 1500, 2500, 5000];
    const labels = ['0Ω', '150', '500', '1k', '1.5k', '2.5k', '5k'];
    return minorTicks(30, 0)
      .concat(ohms.map((r, i) => majorTick(Math.min(0.95, r / (r + 1500)), labels[i])))
      .concat([majorTick(1.0, '∞ OL', { a: 22, b: 3, width: 2.2, ...CRITICAL_MARK })]);
  }
  if (mode === 'voltage' && subMode === 'bipolar') {
    const labels = ['-10V', '-5V', '0V (GND)', '+5V', '+10V'];
    const colors = ['#9ea8ff', '#9ea8ff', '#60cdff', '#6ccb5f', '#6ccb5f'];
    return minorTicks(20, 5).concat(
      labels.map((label, i) =>
        majorTick(i / 4, label, { width: 2.0, color: colors[i], labelColor: colors[i] }),
      ),
    );
  }
  if (mode === 'voltage') {
    const rails = [
      [1.8, '1.8V', '#9ea8ff'],
      [3.3, '3.3V VDD', '#6ccb5f'],
      [5.0, '5.0V USB', '#60cdff'],
    ];
    return minorTicks(25, 5)
      .concat(labelledFifths(['0V', '2V', '4V', '6V', '8V', '10V']))
      .concat(
        rails.map(([volts, label, color]) =>
          majorTick(volts / 10, label, {
            a: 28,
            b: 15,
            width: 1.8,
            color,
            labelColor: color,
            c: 53,
            labelSize: 9.5,
          }),
        ),
      );
  }
  if (mode === 'current') {
    return minorTicks(25, 5).concat(
      labelledFifths(['0mA', '2mA', '4mA', '6mA', '8mA', '10mA'], CRITICAL_MARK),
    );
  }
  const timeLabels = ['τ:0ms', '2ms', '4ms', '6ms', '8ms', '10ms'];
  return minorTicks(25, 5)
    .concat(labelledFifths(['0nF', '20nF', '40nF', '60nF', '80nF', '100nF']))
    .concat(
      timeLabels.map((label, i) =>
        majorTick(i / 5, label, {
          a: 54,
          b: 47,
          width: 1.3,
          color: '#9ea8ff',
          labelColor: '#9ea8ff',
          c: 65,
          labelSize: 8.8,
        }),
      ),
    );
}

function dialZoneSpecs(mode, subMode) {
  const z = (f1, f2, color, width = 6, opacity = 0.85) => ({ f1, f2, color, width, opacity });
  switch (mode) {
    case 'resistance':
      return [
        z(0, 0.04, '#60cdff', 6, 0.9),
        z(0.04, 0.72, '#6ccb5f'),
        z(0.72, 0.92, '#f7b93e'),
        z(0.92, 1.0, '#ff99a4', 7, 0.92),
      ];
    case 'voltage':
      if (subMode === 'bipolar') {
        return [
          z(0, 0.1, '#ff99a4', 6, 0.88),
          z(0.1, 0.48, '#9ea8ff', 6, 0.82),
          z(0.48, 0.52, '#60cdff', 8, 0.95),
          z(0.52, 0.9, '#6ccb5f', 6, 0.82),
          z(0.9, 1.0, '#ff99a4', 6, 0.88),
        ];
      }
      return [
        z(0, 0.16, 'rgba(255,255,255,0.28)', 6, 0.75),
        z(0.16, 0.55, '#6ccb5f'),
        z(0.55, 0.85, '#60cdff'),
        z(0.85, 1.0, '#ff99a4', 7, 0.9),
      ];
    case 'current':
      return [
        z(0, 0.08, '#60cdff'),
        z(0.08, 0.6, '#6ccb5f'),
        z(0.6, 0.85, '#f7b93e', 6, 0.88),
        z(0.85, 1.0, '#ff99a4', 7, 0.92),
      ];
    default:
      return [
        z(0, 0.05, 'rgba(255,255,255,0.28)', 6, 0.78),
        z(0.05, 0.35, '#60cdff'),
        z(0.35, 0.8, '#6ccb5f'),
        z(0.8, 1.0, '#9ea8ff', 7, 0.9),
      ];
  }
}

function drawDialInnerFeature(group, mode) {
  const arc = (f1, f2) => buildArcPath(DIAL_CX, DIAL_CY, INNER_RADIUS, f1, f2);
  if (mode === 'resistance') {
    svgChild(group, 'path', {
      d: arc(0, 1),
      fill: 'none',
      stroke: 'rgba(108, 203, 95, 0.22)',
      'stroke-width': 1.5,
      'stroke-dasharray': '4 3',
    });
  } else if (mode === 'current') {
    for (let s = 0; s < 20; s++) {
      svgChild(group, 'path', {
        id: 'currSeg_' + s,
        d: arc((s + 0.14) / 20, (s + 0.86) / 20),
        fill: 'none',
        stroke: SEGMENT_UNLIT,
        'stroke-width': 5,
      });
    }
  } else if (mode === 'capacitance') {
    svgChild(group, 'path', {
      d: arc(0, 1),
      fill: 'none',
      stroke: 'rgba(158, 168, 255, 0.28)',
      'stroke-width': 1.5,
    });
  }
}

function drawDialCenterSymbol(group, mode) {
  const y = mode === 'current' || mode === 'capacitance' ? 104 : 105;
  const g = svgChild(group, 'g', { transform: `translate(${DIAL_CX}, ${y})` });
  const line = (x1, y1, x2, y2, stroke, width, cap) =>
    svgChild(g, 'line', { x1, y1, x2, y2, stroke, 'stroke-width': width, 'stroke-linecap': cap || 'butt' });
  if (mode === 'resistance') {
    svgChild(g, 'polyline', {
      points: '-36,0 -22,0 -17,-6 -10,6 -3,-6 4,6 11,-6 17,6 22,0 36,0',
      fill: 'none',
      stroke: '#6ccb5f',
      'stroke-width': 1.8,
      'stroke-linecap': 'round',
      'stroke-linejoin': 'round',
    });
    svgChild(g, 'circle', { cx: -36, cy: 0, r: 2, fill: '#60cdff' });
    svgChild(g, 'circle', { cx: 36, cy: 0, r: 2, fill: '#60cdff' });
  } else if (mode === 'voltage') {
    line(-26, -3.5, 26, -3.5, '#60cdff', 2, 'round');
    for (const [x1, x2] of [[-26, -12], [-6, 6], [12, 26]]) line(x1, 3.5, x2, 3.5, '#60cdff', 1.6);
  } else if (mode === 'current') {
    line(-32, 0, -11, 0, '#f7b93e', 1.8);
    line(11, 0, 32, 0, '#f7b93e', 1.8);
    svgChild(g, 'circle', {
      cx: 0,
      cy: 0,
      r: 10.5,
      fill: 'rgba(247,185,62,0.1)',
      stroke: '#f7b93e',
      'stroke-width': 1.6,
    });
    svgChild(
      g,
      'text',
      {
        x: 0,
        y: 0,
        'text-anchor': 'middle',
        'dominant-baseline': 'central',
        'font-size': 9.5,
        'font-weight': 700,
        fill: '#f7b93e',
      },
      'A',
    );
  } else {
    line(-30, 0, -5, 0, '#9ea8ff', 1.8);
    line(5, 0, 30, 0, '#9ea8ff', 1.8);
    line(-5, -9, -5, 9, '#60cdff', 2.2, 'round');
    line(5, -9, 5, 9, '#60cdff', 2.2, 'round');
    svgChild(g, 'rect', {
      id: 'capDielectricFill',
      x: -3,
      y: -7,
      width: 6,
      height: 14,
      fill: 'rgba(96, 205, 255, 0.35)',
    });
  }
}

function renderGaugeTicks() {
  const groups = ['gaugeZoneArcs', 'gaugeInnerFeature', 'gaugeTicks', 'gaugeCenterGraphic'].map(
    (id) => document.getElementById(id),
  );
  if (groups.some((g) => !g)) return;
  const [zones, inner, ticks, center] = groups;
  for (const g of groups) g.textContent = '';
  const subMode = hwSubModes[currentMode];
  for (const zone of dialZoneSpecs(currentMode, subMode)) {
    svgChild(zones, 'path', {
      class: 'gauge-zone',
      d: buildArcPath(DIAL_CX, DIAL_CY, DIAL_RADIUS, zone.f1, zone.f2),
      fill: 'none',
      stroke: zone.color,
      'stroke-width': zone.width,
      opacity: zone.opacity,
    });
  }
  drawDialInnerFeature(inner, currentMode);
  for (const tick of dialTickSpecs(currentMode, subMode)) {
    const [x1, y1] = dialPoint(DIAL_RADIUS - tick.a, tick.f);
    const [x2, y2] = dialPoint(DIAL_RADIUS - tick.b, tick.f);
    svgChild(ticks, 'line', {
      class: 'gauge-tick ' + tick.kind,
      x1: x1.toFixed(1),
      y1: y1.toFixed(1),
      x2: x2.toFixed(1),
      y2: y2.toFixed(1),
      stroke: tick.color,
      'stroke-width': tick.width,
    });
    if (tick.label !== undefined) {
      const [lx, ly] = dialPoint(DIAL_RADIUS - (tick.c === undefined ? 37 : tick.c), tick.f);
      svgChild(
        ticks,
        'text',
        {
          class: 'gauge-label',
          x: lx.toFixed(1),
          y: (ly + 4).toFixed(1),
          'text-anchor': 'middle',
          'font-weight': 600,
          'font-size': tick.labelSize === undefined ? 11 : tick.labelSize,
          fill: tick.labelColor === undefined ? TICK_LABEL_COLOR : tick.labelColor,
        },
        tick.label,
      );
    }
  }
  drawDialCenterSymbol(center, currentMode);
  needleView.segmentsLit = -1;
  needleView.dielectric = '';
  // The new dial's load bar or dielectric shows the needle's place on the next frame.
  wakeNeedle();
}

// ---- Needle ----

const SEGMENT_UNLIT = 'rgba(255, 255, 255, 0.09)';
// Last values written, so an idle needle costs no DOM writes.
const needleView = { transform: '', percent: '', segmentsLit: -1, dielectric: '' };
let needleAnimationRunning = false;

function segmentColor(s) {
  return s >= 17 ? '#ff99a4' : s >= 12 ? '#f7b93e' : '#6ccb5f';
}

function stepNeedle() {
  const d = targetNormalized - currentNormalized;
  if (Math.abs(d) > 0.0005) currentNormalized += d * 0.16;
  else currentNormalized = targetNormalized;
  const fraction = meterClamp01(currentNormalized);
  const transform = `translate(220, 190) rotate(${(fraction * 180).toFixed(2)})`;
  if (transform !== needleView.transform) {
    const needle = document.getElementById('needleGroup');
    if (needle) needle.setAttribute('transform', transform);
    needleView.transform = transform;
  }
  const percent = (fraction * 100).toFixed(1) + '% FS';
  if (percent !== needleView.percent) {
    meterSetText('gaugePercent', percent);
    needleView.percent = percent;
  }
  if (currentMode === 'current') {
    const lit = Math.round(fraction * 20);
    if (lit !== needleView.segmentsLit) {
      for (let s = 0; s < 20; s++) {
        const seg = document.getElementById('currSeg_' + s);
        if (seg) seg.setAttribute('stroke', s < lit ? segmentColor(s) : SEGMENT_UNLIT);
      }
      needleView.segmentsLit = lit;
    }
  } else if (currentMode === 'capacitance') {
    const h = Math.max(2, Math.round(fraction * 14));
    const fill = `rgba(96, 205, 255, ${(0.22 + 0.65 * fraction).toFixed(2)})`;
    const key = h + fill;
    if (key !== needleView.dielectric) {
      const rect = document.getElementById('capDielectricFill');
      if (rect) {
        rect.setAttribute('height', String(h));
        rect.setAttribute('y', String(7 - h));
        rect.setAttribute('fill', fill);
      }
      needleView.dielectric = key;
    }
  }
}

// The needle moves on animation frames while it is away from its target and rests
// without frame work once there, so an idle page costs nothing per frame.
function animateNeedle() {
  needleAnimationRunning = true;
  wakeNeedle();
}

function wakeNeedle() {
  if (needleAnimationRunning) scheduleFrame('needle', needleFrame);
}

function needleFrame() {
  stepNeedle();
  if (currentNormalized !== targetNormalized) wakeNeedle();
}

function setNeedleTarget(fraction) {
  targetNormalized = fraction;
  wakeNeedle();
}

// ---- Trend chart ----

// What the chart shows; a redraw that would paint the same pixels is skipped.
const trendDrawn = { width: 0, height: 0, ratio: 0, color: '', values: null };

function trendDrawnMatches(width, height, ratio, color) {
  const drawn = trendDrawn.values;
  if (!drawn || drawn.length !== historyValues.length) return false;
  if (trendDrawn.width !== width || trendDrawn.height !== height) return false;
  if (trendDrawn.ratio !== ratio || trendDrawn.color !== color) return false;
  for (let k = 0; k < drawn.length; k++) {
    if (drawn[k] !== historyValues[k]) return false;
  }
  return true;
}

function drawSparkline() {
  const canvas = document.getElementById('trendCanvas');
  const well = canvas && canvas.parentElement;
  if (!well) return;
  const width = well.clientWidth;
  const height = well.clientHeight;
  if (!(width > 0) || !(height > 0)) return;
  const ratio = window.devicePixelRatio || 1;
  const backingWidth = Math.floor(width * ratio);
  const backingHeight = Math.floor(height * ratio);
  const color = SCALES[currentMode].accentColor;
  if (
    canvas.width === backingWidth &&
    canvas.height === backingHeight &&
    trendDrawnMatches(width, height, ratio, color)
  ) {
    return;
  }
  if (canvas.width !== backingWidth) canvas.width = backingWidth;
  if (canvas.height !== backingHeight) canvas.height = backingHeight;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  Object.assign(trendDrawn, { width, height, ratio, color, values: historyValues.slice() });
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);

  ctx.strokeStyle = 'rgba(255, 255, 255, 0.06)';
  ctx.lineWidth = 1;
  ctx.beginPath();
  for (const part of [0.25, 0.5, 0.75]) {
    const y = Math.round(height * part) + 0.5;
    ctx.moveTo(0, y);
    ctx.lineTo(width, y);
  }
  ctx.stroke();

  if (historyValues.length < 2) {
    ctx.fillStyle = 'rgba(255, 255, 255, 0.36)';
    ctx.font = '11.5px ' + meterUiFont();
    ctx.textAlign = 'center';
    ctx.fillText('Waiting for BLE or UART telemetry stream...', width / 2, height / 2 + 4);
    return;
  }
  const xOf = (k) => (k / 59) * (width - 16) + 8;
  const yOf = (v) => height - 8 - v * (height - 16);
  const last = historyValues.length - 1;
  ctx.beginPath();
  historyValues.forEach((v, k) => (k === 0 ? ctx.moveTo(xOf(k), yOf(v)) : ctx.lineTo(xOf(k), yOf(v))));
  ctx.strokeStyle = color;
  ctx.lineWidth = 1.6;
  ctx.stroke();
  ctx.lineTo(xOf(last), height);
  ctx.lineTo(8, height);
  ctx.closePath();
  const gradient = ctx.createLinearGradient(0, 0, 0, height);
  gradient.addColorStop(0, 'rgba(96, 205, 255, 0.16)');
  gradient.addColorStop(1, 'rgba(96, 205, 255, 0.0)');
  ctx.fillStyle = gradient;
  ctx.fill();
}

// The page's UI font stack, as the style sheet declares it.
function meterUiFont() {
  const font = getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim();
  return font || "'Segoe UI Variable', 'Segoe UI', system-ui, sans-serif";
}
