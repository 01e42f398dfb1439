// The instrument: modes and sub-modes, the readout, the statistics and the 60-sample
// history, shown on the dial, the trend chart and the telemetry cells. Records change
// state at once; what a person sees is written at most once per animation frame, and
// during a flood of readings the readout, statistics and trend only as often as a person
// can read them, as a multimeter's display does.
'use strict';

// `sendMode(mode)` asks the board for a mode the user chose; it answers true when the board
// was asked over a link that keeps streaming the old mode until it has taken the new one.
(window.workbenchModules ??= {}).createMeter = function createMeter({
  frames,
  dom,
  sendMode,
  log,
  telemetry,
  dial,
  chart,
  onShown = null,
  onModeShown = () => {},
}) {
  const { setText, textOf, finiteNumber, clamp01 } = dom;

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
  // Readings in one frame from which on they come faster than anyone can read them.
  const FLOOD_READINGS = 20;
  // Frames in a row with that many readings before the texts slow down.
  const FLOOD_FRAMES = 2;
  // How often the readout and statistics change while a flood lasts; the last reading
  // of a flood shows at most this long after it arrived.
  const FLOOD_REFRESH_MS = 100;

  let currentMode = 'resistance';
  const subModes = { resistance: 'nonlinear', voltage: 'unipolar', current: '3.3v', capacitance: '1khz' };
  let lastParsedFrame = null;
  let historyValues = [];
  let statMin = null;
  let statMax = null;
  let statSum = 0.0;
  let statCount = 0;

  // What the readout shows; a null value shows the placeholder until the first record.
  const READOUT_PLACEHOLDER = '---.-';
  const readout = { value: null, open: false, unit: SCALES.resistance.unit };

  // Readings since the texts were last drawn, draws in a row that each showed a flood's
  // worth of them, when the last draw was and the timer that waits for the next one.
  let readingsSinceDraw = 0;
  let busyDraws = 0;
  let lastDraw = -Infinity;
  let drawTimer = null;
  // Readings have reached the history since the trend was last drawn.
  let trendBehind = false;

  // How long the mode the user chose holds against readings of the board's old mode: lines
  // already on their way when it got the command, or a board that takes a moment to switch.
  // A board that never switches has its own mode shown again after that.
  const MODE_ANSWER_MS = 2000;
  let heldMode = null;
  let holdUntil = 0;

  // Own-property lookup, so a record naming "constructor" or "__proto__" is no mode.
  function isMeterMode(key) {
    return typeof key === 'string' && Object.prototype.hasOwnProperty.call(SCALES, key);
  }

  // A record's value as the meter uses it: a finite number or null.
  function valueOf(record) {
    return finiteNumber(record.value);
  }

  // Where the needle stands for a value of `mode` with that mode's sub-mode: 0 to 1.
  function fractionOf(mode, value, isOpen) {
    const v = finiteNumber(value);
    switch (mode) {
      case 'resistance': {
        if (isOpen || v === null) return 1.0;
        const r = Math.max(0, v);
        if (subModes.resistance === 'linear') return clamp01(r / 5000);
        return Math.min(0.96, r / (r + 1500));
      }
      case 'voltage': {
        const volts = v === null ? 0 : v;
        if (subModes.voltage === 'bipolar') return clamp01((volts + 10) / 20);
        return clamp01(Math.abs(volts) / 10);
      }
      case 'current':
        return clamp01(Math.abs(v === null ? 0 : v) / 10);
      case 'capacitance':
        return clamp01(Math.abs(v === null ? 0 : v) / 100);
      default:
        return 0;
    }
  }

  function isBipolarWithoutVoltageRecord() {
    return (
      currentMode === 'voltage' &&
      subModes.voltage === 'bipolar' &&
      !(lastParsedFrame && lastParsedFrame.mode === 'voltage')
    );
  }

  function refreshSubModeLabel() {
    const choices = HW_SUB_MODE_CHOICES[currentMode];
    const chosen = choices.find((c) => c.key === subModes[currentMode]) || choices[0];
    setText('hwSubModeText', chosen.label);
  }

  // The last record when it belongs to the shown mode, else null.
  function lastFrameOfCurrentMode() {
    return lastParsedFrame && lastParsedFrame.mode === currentMode ? lastParsedFrame : null;
  }

  function redrawDial() {
    dial.drawFace(currentMode, subModes[currentMode]);
  }

  // The badge and cells for `record` (null for none) in the shown mode.
  function updateTelemetry(record) {
    telemetry.update(record, currentMode, subModes[currentMode]);
  }

  function drawTrend() {
    chart.draw(historyValues, SCALES[currentMode].accentColor);
  }

  function requestTrendRedraw() {
    frames.schedule('trend', drawTrend);
  }

  // Another mode's readings are in other units: the readout waits for the new mode's first
  // reading, and the statistics start again with it.
  function startNewModeReadings() {
    readout.value = null;
    readout.open = false;
    statMin = null;
    statMax = null;
    statSum = 0.0;
    statCount = 0;
    drawTextsNow();
  }

  function selectMode(mode, notify = true) {
    if (!isMeterMode(mode)) return;
    const scale = SCALES[mode];
    if (mode !== currentMode) startNewModeReadings();
    currentMode = mode;
    for (const tab of document.querySelectorAll('[data-mode]')) {
      const chosen = tab.getAttribute('data-mode') === mode;
      tab.classList.toggle('active', chosen);
      tab.setAttribute('aria-pressed', String(chosen));
    }
    const gauge = document.getElementById('gaugeContainer');
    if (gauge) gauge.setAttribute('data-hw-mode', mode);
    setText('consoleTitle', scale.title);
    setText('readoutLabel', scale.label);
    setText('gaugeScaleTitle', scale.gaugeTitle);
    setText('hwCircuitBadge', scale.hwCircuit);
    setText('footerHwText', 'Front-' + scale.hwCircuit.replace('HW: ', 'End: '));
    setText('dialSubtitleText', scale.dialSubtitle);
    setText('dialUnitSymbol', scale.symbol);
    const symbol = document.getElementById('dialUnitSymbol');
    if (symbol) symbol.setAttribute('fill', scale.accentColor);
    const pivot = document.getElementById('pivotCenterDot');
    if (pivot) pivot.setAttribute('fill', scale.accentColor);
    setText('rangeLabel', scale.rangeText);
    for (let i = 0; i < 4; i++) setText('hwLabel' + (i + 1), scale.hwLabels[i]);
    readout.unit = scale.unit;
    drawTextsNow();
    refreshSubModeLabel();
    redrawDial();
    updateTelemetry(lastFrameOfCurrentMode());
    requestTrendRedraw();
    if (isBipolarWithoutVoltageRecord()) dial.setNeedleTarget(0.5);
    onModeShown();
    if (notify) {
      log.append('SYS', 'Measurement mode switched to ' + mode.toUpperCase() + ' (' + scale.hwCircuit + ')');
      heldMode = null;
      if (sendMode(mode)) {
        heldMode = mode;
        holdUntil = performance.now() + MODE_ANSWER_MS;
      }
    }
  }

  // Sets the sub-mode of `mode` (one of its two choices); the shown mode redraws with it.
  function setSubMode(mode, key) {
    if (!isMeterMode(mode) || !HW_SUB_MODE_CHOICES[mode].some((c) => c.key === key)) return;
    subModes[mode] = key;
    onModeShown();
    if (mode !== currentMode) return;
    if (isBipolarWithoutVoltageRecord()) dial.setNeedleTarget(0.5);
    refreshSubModeLabel();
    redrawDial();
    const record = lastFrameOfCurrentMode();
    if (record) dial.setNeedleTarget(fractionOf(currentMode, valueOf(record), record.is_open === true));
    updateTelemetry(record);
  }

  function toggleHwSubMode() {
    const choices = HW_SUB_MODE_CHOICES[currentMode];
    setSubMode(currentMode, subModes[currentMode] === choices[0].key ? choices[1].key : choices[0].key);
  }

  function resetStats() {
    statMin = null;
    statMax = null;
    statSum = 0.0;
    statCount = 0;
    historyValues = [];
    telemetry.resetCharge();
    drawTextsNow();
    requestTrendRedraw();
  }

  function recordOfMode(parsed, mode) {
    for (const record of parsed) {
      if (record && record.mode === mode) return record;
    }
    return null;
  }

  // A list of records from one frame: the one of the shown mode, else the first. While the
  // board is taking the mode the user chose, a list without that mode leaves the meter alone.
  function applyMeasurements(parsed) {
    if (!Array.isArray(parsed) || parsed.length === 0) return;
    const chosen = recordOfMode(parsed, currentMode);
    if (heldMode !== null) {
      if (chosen === null && heldMode === currentMode && performance.now() < holdUntil) return;
      heldMode = null;
    }
    applyMeasurement(chosen || parsed[0]);
  }

  function applyMeasurement(record) {
    if (record === null || typeof record !== 'object') return;
    lastParsedFrame = record;
    if (record.mode && record.mode !== currentMode && isMeterMode(record.mode)) {
      selectMode(record.mode, false);
    }
    const value = valueOf(record);
    const isOpen = record.is_open === true;
    readout.value = textOf(record.raw_value_str);
    readout.open = isOpen;
    readout.unit = textOf(record.unit);
    const fraction = fractionOf(currentMode, value, isOpen);
    dial.setNeedleTarget(fraction);
    updateTelemetry(record);
    historyValues.push(fraction);
    if (historyValues.length > MAX_HISTORY) historyValues.shift();
    trendBehind = true;
    if (!isOpen && value !== null) {
      statCount += 1;
      statSum += value;
      if (statMin === null || value < statMin) statMin = value;
      if (statMax === null || value > statMax) statMax = value;
    }
    showReading();
  }

  // A reading shows in the next frame, unless it is part of a flood: then the texts wait
  // until FLOOD_REFRESH_MS have passed since they last changed.
  function showReading() {
    readingsSinceDraw += 1;
    if (drawTimer !== null) return;
    const wait = busyDraws >= FLOOD_FRAMES ? lastDraw + FLOOD_REFRESH_MS - performance.now() : 0;
    if (wait <= 0) {
      frames.schedule('meterTexts', drawTexts);
      return;
    }
    drawTimer = setTimeout(() => {
      drawTimer = null;
      frames.schedule('meterTexts', drawTexts);
    }, wait);
  }

  // What the user changes (a mode, a reset) shows in the next frame, flood or not.
  function drawTextsNow() {
    frames.schedule('meterTexts', drawTexts);
  }

  function drawTexts() {
    busyDraws = readingsSinceDraw >= FLOOD_READINGS ? busyDraws + 1 : 0;
    readingsSinceDraw = 0;
    lastDraw = performance.now();
    renderReadout();
    renderStats();
    // The trend follows the readings at the texts' pace: in a flood a frame's worth of
    // readings would replace the whole strip every frame, faster than anyone can see.
    if (trendBehind) {
      trendBehind = false;
      drawTrend();
    }
  }

  function renderReadout() {
    const el = document.getElementById('readoutValue');
    if (el) {
      const text = readout.value === null ? READOUT_PLACEHOLDER : readout.value;
      if (el.textContent !== text) el.textContent = text;
      el.classList.toggle('open-state', readout.value !== null && readout.open);
    }
    setText('readoutUnit', readout.unit);
    // Whoever names the reading for a screen reader hears it as it is shown.
    if (onShown) {
      onShown({ mode: currentMode, value: readout.value, unit: readout.unit, open: readout.open, fraction: dial.needle().target });
    }
  }

  function renderStats() {
    if (statCount === 0) {
      setText('statMin', '---');
      setText('statMax', '---');
      setText('statAvg', '---');
    } else {
      setText('statMin', statMin.toFixed(1));
      setText('statMax', statMax.toFixed(1));
      setText('statAvg', (statSum / statCount).toFixed(1));
    }
    setText('statCount', String(statCount));
  }

  function start() {
    selectMode('resistance', false);
    dial.startNeedle();
    setTimeout(() => drawTrend(), 60);
  }

  function snapshot() {
    return {
      mode: currentMode,
      subModes: { ...subModes },
      history: historyValues.slice(),
      needle: dial.needle(),
      statCount,
    };
  }

  // Every caption the sub-mode button can show, for the width it keeps.
  const subModeCaptions = () => Object.values(HW_SUB_MODE_CHOICES).flatMap((choices) => choices.map((c) => c.label));

  return Object.freeze({
    start,
    subModeCaptions,
    selectMode,
    toggleHwSubMode,
    setSubMode,
    resetStats,
    applyMeasurements,
    updateTelemetry,
    redrawDial,
    drawTrend,
    requestTrendRedraw,
    fractionOf,
    snapshot,
  });
};
