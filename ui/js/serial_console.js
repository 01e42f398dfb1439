// The serial console: settings flyout, port list, connect toggles, control lines,
// telemetry switch, send bar, the UART terminal with its byte counters, the two
// console tabs and clearing. Every event changes state at once; rows, counters and
// the terminal's scroll position are written at most once per animation frame.

const UART_LOG_CAP = 300;
const PARITY_LETTERS = { even: 'E', odd: 'O', mark: 'M', space: 'S' };

let uartConnected = false;
let availableUartPorts = [];
let uartRxTotalBytes = 0;
let uartTxTotalBytes = 0;
let activeConsoleTab = 'ble';
// Rows appended since the last clear, also those the cap has removed.
let uartLogTotal = 0;
let uartShowHexBox = null;
let uartAutoScrollBox = null;
// The terminal's rows and the byte counters, drawn together once per frame.
const uartLogView = new LogView(
  'uartTerminal',
  UART_LOG_CAP,
  () => {
    if (!uartAutoScrollBox) uartAutoScrollBox = uartEl('uartAutoScroll');
    return !!(uartAutoScrollBox && uartAutoScrollBox.checked);
  },
  () => renderUartCounters(),
);

function uartEl(id) {
  return document.getElementById(id);
}

function uartFieldValue(id) {
  const el = uartEl(id);
  return el ? String(el.value) : '';
}

function uartChecked(id) {
  const el = uartEl(id);
  return !!(el && el.checked);
}

function getSelectedUartConfig() {
  let portName = uartFieldValue('uartCustomPort').trim();
  if (!portName) portName = uartFieldValue('uartPortSelect');
  const baud = parseInt(uartFieldValue('uartBaudSelect'), 10);
  const dataBits = parseInt(uartFieldValue('uartDataBitsSelect'), 10);
  return {
    port_name: portName.trim(),
    baud_rate: baud ? baud : 115200,
    data_bits: dataBits ? dataBits : 8,
    parity: uartFieldValue('uartParitySelect') || 'none',
    stop_bits: uartFieldValue('uartStopBitsSelect') || '1',
    flow_control: uartFieldValue('uartFlowSelect') || 'none',
    dtr: uartChecked('uartDtrCheck'),
    rts: uartChecked('uartRtsCheck'),
    parse_telemetry: uartChecked('uartSyncGaugeCheck'),
  };
}

function formatShortFrameSpec(config) {
  const cfg = config && typeof config === 'object' ? config : getSelectedUartConfig();
  const parityKey = textOf(cfg.parity);
  const parity = Object.prototype.hasOwnProperty.call(PARITY_LETTERS, parityKey) ? PARITY_LETTERS[parityKey] : 'N';
  return textOf(cfg.baud_rate) + ' ' + textOf(cfg.data_bits) + parity + textOf(cfg.stop_bits);
}

function updateUartSummaryBadge() {
  const cfg = getSelectedUartConfig();
  const frame = formatShortFrameSpec(cfg);
  const badge = uartEl('uartCfgSummaryBadge');
  if (badge) badge.textContent = cfg.port_name ? cfg.port_name + ' • ' + frame : frame;
}

// ---- Flyout ----

function isUartSettingsOpen() {
  const panel = uartEl('uartSettingsPanel');
  return !!(panel && panel.classList.contains('open'));
}

function setUartSettingsOpen(open) {
  const panel = uartEl('uartSettingsPanel');
  const button = uartEl('btnUartSettings');
  if (panel) panel.classList.toggle('open', open);
  if (button) button.classList.toggle('active', open);
}

function toggleUartSettings() {
  const opening = !isUartSettingsOpen();
  setUartSettingsOpen(opening);
  if (opening) sendIpc('uart_list_ports');
}

function closeUartSettings() {
  if (isUartSettingsOpen()) setUartSettingsOpen(false);
}

function refreshUartPorts() {
  sendIpc('uart_list_ports');
}

// A press outside the flyout and its button closes it, without telling the native side.
document.addEventListener(
  'mousedown',
  (e) => {
    if (!isUartSettingsOpen()) return;
    const panel = uartEl('uartSettingsPanel');
    const button = uartEl('btnUartSettings');
    const target = e.target instanceof Node ? e.target : null;
    const inside = (el) => !!(el && target && el.contains(target));
    if (!inside(panel) && !inside(button)) closeUartSettings();
  },
  true,
);

// ---- Port list ----

function renderUartPortList(ports) {
  const select = uartEl('uartPortSelect');
  const custom = uartEl('uartCustomPort');
  if (!select) return;
  const previous = (custom ? custom.value.trim() : '') || select.value;
  select.textContent = '';
  if (ports.length === 0) {
    const option = document.createElement('option');
    option.value = '';
    option.textContent = 'No COM ports detected';
    select.appendChild(option);
  } else {
    let keep = false;
    for (const port of ports) {
      const name = textOf(port.port_name);
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name + ' — ' + textOf(port.description);
      select.appendChild(option);
      if (name === previous) keep = true;
    }
    if (keep) {
      select.value = previous;
    } else {
      select.selectedIndex = 0;
      if (custom && !custom.value.trim()) custom.value = textOf(ports[0].port_name);
    }
  }
  updateUartSummaryBadge();
}

function onUartPortSelectChanged() {
  const value = uartFieldValue('uartPortSelect');
  const custom = uartEl('uartCustomPort');
  if (value && custom) custom.value = value;
  updateUartSummaryBadge();
}

// ---- Link ----

function uartFlowText(cfg) {
  return textOf(cfg.flow_control).toUpperCase();
}

function toggleUartConnection() {
  if (uartConnected) {
    sendIpc('uart_disconnect');
    return;
  }
  const cfg = getSelectedUartConfig();
  switchConsoleTab('uart');
  if (!cfg.port_name) {
    if (!isUartSettingsOpen()) toggleUartSettings();
    appendUartLog('ERR', 'Please select or enter a COM port in UART Settings first.');
    return;
  }
  appendUartLog(
    'SYS',
    'Opening ' + cfg.port_name + ' @ ' + formatShortFrameSpec(cfg) + ' (Flow: ' + uartFlowText(cfg) + ')...',
  );
  sendIpc('uart_connect', { uart_config: cfg });
}

function setUartControlsEnabled(enabled, config) {
  const open = !!enabled;
  const cfg = config && typeof config === 'object' ? config : {};
  uartConnected = open;
  for (const el of document.querySelectorAll('.uart-ctrl')) el.disabled = !open;
  const port = textOf(cfg.port_name);
  const summary = open ? formatShortFrameSpec(cfg) : '';
  for (const id of ['uartTabDot', 'uartBannerDot']) {
    const dot = uartEl(id);
    if (dot) dot.classList.toggle('online', open);
  }
  const texts = open
    ? {
        uartTabBadge: port,
        uartStatusBanner: 'Connected: ' + port + ' @ ' + summary + ' | Flow: ' + uartFlowText(cfg),
        btnUartConnectToggle: 'Disconnect UART',
        btnUartInlineToggle: 'Disconnect',
        uartHeaderText: 'UART: ' + port + ' (' + textOf(cfg.baud_rate) + ')',
        footerUartText: 'UART: ' + port + ' @ ' + summary,
      }
    : {
        uartTabBadge: 'OFF',
        uartStatusBanner: 'UART Disconnected — Open "UART Settings" to configure COM port',
        btnUartConnectToggle: 'Connect UART',
        btnUartInlineToggle: 'Connect',
        uartHeaderText: 'UART Disconnected',
        footerUartText: 'UART: Disconnected',
      };
  for (const id of Object.keys(texts)) {
    const el = uartEl(id);
    if (el) el.textContent = texts[id];
  }
  const classes = {
    btnUartConnectToggle: open ? 'btn btn-danger' : 'btn btn-accent',
    btnUartInlineToggle: open ? 'btn btn-danger' : 'btn',
    uartHeaderPill: open ? 'status-pill connected' : 'status-pill',
  };
  for (const id of Object.keys(classes)) {
    const el = uartEl(id);
    if (el) el.className = classes[id];
  }
}

function onOff(flag) {
  return flag ? 'ON' : 'OFF';
}

function onUartControlLinesChanged() {
  if (!uartConnected) return;
  const dtr = uartChecked('uartDtrCheck');
  const rts = uartChecked('uartRtsCheck');
  sendIpc('uart_set_lines', { dtr, rts });
  appendUartLog('SYS', 'Hardware lines updated: DTR=' + onOff(dtr) + ', RTS=' + onOff(rts));
}

function onUartTelemetrySyncChanged() {
  sendIpc('uart_set_telemetry_sync', { parse_telemetry: uartChecked('uartSyncGaugeCheck') });
}

// ---- Sending ----

function sendManualUartCmd() {
  const payload = uartFieldValue('uartCmdInput');
  if (payload === '') return;
  sendIpc('uart_send', {
    payload,
    line_ending: uartFieldValue('uartLineEnding'),
    is_hex: uartChecked('uartHexSend'),
  });
}

function sendQuickUartCmd(text) {
  sendIpc('uart_send', {
    payload: String(text),
    line_ending: uartFieldValue('uartLineEnding'),
    is_hex: false,
  });
}

// ---- Terminal ----

function appendUartLog(direction, message, hex, timestamp) {
  if (!uartShowHexBox) uartShowHexBox = uartEl('uartShowHex');
  const showHex = !!(uartShowHexBox && uartShowHexBox.checked);
  const withHex = showHex && hex !== undefined && hex !== null && textOf(hex) !== '';
  uartLogView.append(direction, message, timestamp, withHex ? hex : null);
  uartLogTotal += 1;
}

function renderUartCounters() {
  const rx = uartEl('uartRxBytes');
  const tx = uartEl('uartTxBytes');
  if (rx) rx.textContent = String(uartRxTotalBytes);
  if (tx) tx.textContent = String(uartTxTotalBytes);
}

// A byte count as the native side reports it; anything else counts as none.
function uartByteCount(n) {
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
}

function handleUartEvent(name, payload) {
  const record = payload !== null && typeof payload === 'object' ? payload : {};
  switch (name) {
    case 'uart_ports':
      availableUartPorts = Array.isArray(payload)
        ? payload.filter((p) => p !== null && typeof p === 'object')
        : [];
      renderUartPortList(availableUartPorts);
      break;
    case 'uart_connected':
      setUartControlsEnabled(true, record);
      updateUartSummaryBadge();
      closeUartSettings();
      appendUartLog(
        'SYS',
        'UART connected: ' +
          textOf(record.port_name) +
          ' @ ' +
          formatShortFrameSpec(record) +
          ' (Flow: ' +
          uartFlowText(record) +
          ', DTR=' +
          onOff(record.dtr === true) +
          ', RTS=' +
          onOff(record.rts === true) +
          ')',
      );
      break;
    case 'uart_disconnected':
      setUartControlsEnabled(false);
      appendUartLog('SYS', 'UART port disconnected.');
      break;
    case 'uart_error':
      appendUartLog('ERR', textOf(payload));
      break;
    case 'uart_tx':
      uartTxTotalBytes += uartByteCount(record.byte_len);
      appendUartLog('TX', 'UART => ' + textOf(record.payload), record.hex, record.timestamp);
      break;
    case 'uart_rx':
      uartRxTotalBytes += uartByteCount(record.byte_len);
      appendUartLog('RX', 'UART <= ' + textOf(record.raw), record.hex, record.timestamp);
      if (!isConnected) applyParsedMeasurementList(record.parsed);
      break;
    default:
      break;
  }
}

// ---- Console tabs and clearing ----

function switchConsoleTab(tab) {
  activeConsoleTab = tab === 'uart' ? 'uart' : 'ble';
  const uart = activeConsoleTab === 'uart';
  const pairs = [
    ['tabBtnBle', !uart],
    ['tabBtnUart', uart],
    ['paneBleLog', !uart],
    ['paneUartConsole', uart],
  ];
  for (const [id, on] of pairs) {
    const el = uartEl(id);
    if (el) el.classList.toggle('active', on);
  }
}

function clearActiveLog() {
  if (activeConsoleTab === 'uart') {
    uartLogView.clear();
    uartLogTotal = 0;
    uartRxTotalBytes = 0;
    uartTxTotalBytes = 0;
    renderUartCounters();
    return;
  }
  clearBleLog();
}
