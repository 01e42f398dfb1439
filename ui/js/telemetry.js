// Derived quantities of each mode's measuring front end (1500 Ω bridge with a 2.048 V
// reference and a 12-bit converter, 10 Ω shunt, RC timer with a 100 kΩ reference) and
// the status badge that classifies the reading.
'use strict';

(window.workbenchModules ??= {}).createTelemetry = function createTelemetry({ frames, dom }) {
  const { setText, finiteNumber } = dom;

  const CELL_IDS = ['hwVal1', 'hwVal2', 'hwVal3', 'hwVal4'];

  let accumulatedChargeMc = 0.0;
  let lastCurrentSampleTime = null;

  // What the badge and the four cells are computed from: the inputs of the last call, kept
  // so that the texts are built once per animation frame rather than once per reading.
  const input = { record: null, mode: 'resistance', subMode: 'nonlinear', charge: 0.0 };

  // A record's value as the meter uses it: a finite number or null.
  function valueOf(record) {
    return finiteNumber(record.value);
  }

  function telemetryLook(level, badgeText, cells) {
    return {
      badgeClass: level === 'normal' ? 'hw-status-badge' : 'hw-status-badge ' + level,
      badgeText,
      cells,
    };
  }

  function resistanceTelemetry(record) {
    if (!record) {
      return telemetryLook('normal', 'READY • OHMIC', ['--- µS', '--- V', '---- / 4095', 'STANDBY']);
    }
    const value = valueOf(record);
    if (record.is_open === true || value === null) {
      return telemetryLook('alert', 'OPEN LOOP (OL / ∞)', [
        '0.00 µS (∞ Ω)',
        '2.048 V (Vref)',
        '4095 / 4095 (0xFFF)',
        'OPEN CIRCUIT',
      ]);
    }
    const r = Math.max(0.01, value);
    const g = 1000000 / r;
    const conductance = g >= 1000 ? (g / 1000).toFixed(2) + ' mS' : g.toFixed(1) + ' µS';
    const vs = (2.048 * r) / (r + 1500);
    const code = Math.min(4095, Math.round((vs / 2.048) * 4095));
    let level = 'normal';
    let badge = 'NORMAL OHMIC';
    let continuity = 'CLOSED BRIDGE';
    if (r < 50) {
      level = 'warn';
      badge = 'SHORT / CONTINUITY';
      continuity = 'CONTINUITY (<50Ω)';
    } else if (r > 4500) {
      level = 'warn';
      badge = 'HIGH-Z OHMIC';
      continuity = 'HIGH RESISTANCE';
    }
    return telemetryLook(level, badge, [conductance, vs.toFixed(3) + ' V', code + ' / 4095', continuity]);
  }

  function voltageRail(a) {
    if (a < 0.15) return '0V GROUND';
    if (Math.abs(a - 1.8) < 0.25) return '1.8V LVCMOS';
    if (Math.abs(a - 3.3) < 0.35) return '3.3V MCU VDD';
    if (Math.abs(a - 5.0) < 0.45) return '5.0V USB / TTL';
    if (a >= 8.5) return 'HIGH SUPPLY (>8.5V)';
    return 'ANALOG / VAR';
  }

  function voltageTelemetry(record) {
    const v = record ? valueOf(record) : null;
    if (v === null) {
      return telemetryLook('normal', 'READY • HI-Z 1MΩ', ['+0.00 V (GND)', '---', '--- dBV', '---- / 4095']);
    }
    const a = Math.abs(v);
    let polarity;
    if (a < 0.05) polarity = 'GND (0V)';
    else if (v > 0) polarity = '+ POSITIVE (+' + v.toFixed(2) + 'V)';
    else polarity = '- NEGATIVE (' + v.toFixed(2) + 'V)';
    const rail = voltageRail(a);
    const level = a > 0.001 ? (20 * Math.log10(a)).toFixed(1) + ' dBV' : '-∞ dBV';
    const code = Math.min(4095, Math.max(0, Math.round(((v + 10) / 20) * 4095)));
    if (a >= 8.8) return telemetryLook('alert', 'OVER-VOLTAGE WARN', [polarity, rail, level, code + ' / 4095']);
    return telemetryLook('normal', rail, [polarity, rail, level, code + ' / 4095']);
  }

  // Charge through the shunt since the previous current record, at most 5 s worth of it.
  function accumulateCharge(record) {
    const value = record ? valueOf(record) : null;
    if (value === null) return;
    const now = performance.now();
    if (lastCurrentSampleTime !== null) {
      const dt = Math.min(5.0, Math.max(0, (now - lastCurrentSampleTime) / 1000));
      accumulatedChargeMc += Math.max(0, value) * dt;
    }
    lastCurrentSampleTime = now;
  }

  function currentTelemetry(record, subMode, charge) {
    const value = record ? valueOf(record) : null;
    if (value === null) {
      return telemetryLook('normal', 'SHUNT STANDBY', [
        '0.00 mV',
        '0.00 mW',
        '0.00 µW',
        charge.toFixed(2) + ' mC',
      ]);
    }
    const i = Math.max(0, value);
    const rail = subMode === '5.0v' ? 5.0 : 3.3;
    const heat = i * i * 10;
    const heatText = heat >= 1000 ? (heat / 1000).toFixed(2) + ' mW' : heat.toFixed(0) + ' µW';
    let level = 'normal';
    let badge = 'NOMINAL SHUNT';
    if (i >= 8.5) {
      level = 'alert';
      badge = 'OC / FUSE LIMIT';
    } else if (i >= 6.0) {
      level = 'warn';
      badge = 'HIGH CURRENT';
    } else if (i < 0.5) {
      badge = 'LOW-POWER / IDLE';
    }
    return telemetryLook(level, badge, [
      (i * 10).toFixed(1) + ' mV (10Ω)',
      (i * rail).toFixed(2) + ' mW @' + rail.toFixed(1) + 'V',
      heatText,
      charge.toFixed(1) + ' mC',
    ]);
  }

  function capacitanceTelemetry(record, subMode) {
    const value = record ? valueOf(record) : null;
    if (value === null) {
      return telemetryLook('normal', 'RC TIMER READY', ['--- ms', '--- kΩ', '--- nC', '--- nJ']);
    }
    const tenKilohertz = subMode === '10khz';
    const frequency = tenKilohertz ? 10000 : 1000;
    const frequencyLabel = tenKilohertz ? '10kHz' : '1kHz';
    const c = Math.max(0, value);
    const tau = c * 0.1;
    const tauText = tau < 1 ? (tau * 1000).toFixed(0) + ' µs' : tau.toFixed(2) + ' ms';
    const xc = c > 0.01 ? 1 / (2 * Math.PI * frequency * c * 1e-9) / 1000 : 9999;
    const xcText = xc > 999 ? 'OPEN (∞)' : xc.toFixed(2) + ' kΩ @' + frequencyLabel;
    const charge = (c * 3.3).toFixed(1) + ' nC @3.3V';
    const energy = (0.5 * c * 3.3 * 3.3).toFixed(1) + ' nJ';
    let level = 'normal';
    let badge;
    if (c < 2.0) {
      level = 'warn';
      badge = 'STRAY / OPEN (<2nF)';
    } else if (c <= 35.0) {
      badge = 'C0G / NP0 DECOUPLING';
    } else if (c <= 80.0) {
      badge = 'X7R BYPASS FILTER';
    } else {
      level = 'warn';
      badge = 'BULK CAPACITANCE';
    }
    return telemetryLook(level, badge, [tauText, xcText, charge, energy]);
  }

  // `record` (null for none) as the meter shows it in `mode` with its `subMode`.
  function update(record, mode, subMode) {
    const given = record !== null && typeof record === 'object' ? record : null;
    if (mode === 'current') accumulateCharge(given);
    input.record = given;
    input.mode = mode;
    input.subMode = subMode;
    input.charge = accumulatedChargeMc;
    frames.schedule('telemetry', render);
  }

  // The charge starts again from zero; the time of the last current record stays.
  function resetCharge() {
    accumulatedChargeMc = 0.0;
  }

  function lookFor() {
    switch (input.mode) {
      case 'resistance':
        return resistanceTelemetry(input.record);
      case 'voltage':
        return voltageTelemetry(input.record);
      case 'current':
        return currentTelemetry(input.record, input.subMode, input.charge);
      default:
        return capacitanceTelemetry(input.record, input.subMode);
    }
  }

  function render() {
    const look = lookFor();
    const badge = document.getElementById('hwStatusBadge');
    if (badge) {
      if (badge.className !== look.badgeClass) badge.className = look.badgeClass;
      if (badge.textContent !== look.badgeText) badge.textContent = look.badgeText;
    }
    for (let k = 0; k < 4; k++) setText(CELL_IDS[k], look.cells[k]);
  }

  return Object.freeze({ update, resetCharge });
};
