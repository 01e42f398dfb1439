// Page end of the message spine (commands out, events in), start-up, the
// Bluetooth LE panel with its device list, command row and activity log, and
// the window-wide keys.

const BLE_LOG_CAP = 250;

const SIM_DEVICE_RECORD = Object.freeze({
  name: 'Tarvoni KX-R9 (Demo Simulator)',
  address: 'AA:BB:CC:11:22:33',
  raw_address: 0xaabbcc112233,
  rssi: -46,
  is_sim: true,
});

let discoveredDevices = [];
let selectedDeviceIndex = -1;
let isConnected = false;
let isScanning = false;
let bleLogTotal = 0;

// The log's rows and count, drawn once per frame; the BLE log always follows its newest row.
const bleLogView = new LogView('logTerminal', BLE_LOG_CAP, () => true, () => renderBleLogCount());

function byId(id) {
  return document.getElementById(id);
}

// ---- sending ----

function sendIpc(action, data) {
  const ipc = window.ipc;
  if (!ipc || typeof ipc.postMessage !== 'function') return;
  const message = { action };
  if (data && typeof data === 'object') {
    for (const key of Object.keys(data)) {
      if (key !== 'action') message[key] = data[key];
    }
  }
  try {
    ipc.postMessage(JSON.stringify(message));
  } catch (e) {
    console.error(e);
  }
}

// ---- receiving ----

const backendEventHandlers = {
  window_info: (p) => onWindowInfo(p),
  ble_scan_started: () => onBleScanStarted(),
  ble_scan_results: (p) => onBleScanResults(p),
  ble_scan_finished: () => onBleScanFinished(),
  ble_connecting: (p) => onBleConnecting(p),
  ble_connected: (p) => onBleConnected(p),
  ble_disconnected: () => onBleDisconnected(),
  ble_error: (p) => onBleError(p),
  ble_tx: (p) => onBleTx(p),
  ble_frame: (p) => onBleFrame(p),
  uart_ports: (p) => handleUartEvent('uart_ports', p),
  uart_connected: (p) => handleUartEvent('uart_connected', p),
  uart_disconnected: (p) => handleUartEvent('uart_disconnected', p),
  uart_error: (p) => handleUartEvent('uart_error', p),
  uart_tx: (p) => handleUartEvent('uart_tx', p),
  uart_rx: (p) => handleUartEvent('uart_rx', p),
};

// The native side calls this once per event; a faulty event must not stop the next one.
function dispatchBackendEvent(message) {
  if (!message || typeof message !== 'object') return;
  const name = message.event;
  if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(backendEventHandlers, name)) {
    return;
  }
  try {
    backendEventHandlers[name](message.payload);
  } catch (e) {
    console.error(e);
  }
}

function recordOf(payload) {
  return payload !== null && typeof payload === 'object' ? payload : {};
}

// ---- status surfaces ----

function setBleStatus(pillClass, pillText, footerText) {
  byId('bleStatusPill').className = pillClass;
  byId('bleStatusText').textContent = pillText;
  byId('footerBleText').textContent = footerText;
}

function onBleScanStarted() {
  isScanning = true;
  byId('btnStartScan').disabled = true;
  byId('btnStopScan').disabled = false;
  setBleStatus('status-pill scanning', 'Scanning BLE...', 'BLE: Scanning...');
  scheduleFrame('deviceList', renderDeviceList);
  appendLog('SYS', 'Started BLE advertisement scan...');
}

function onBleScanResults(payload) {
  discoveredDevices = Array.isArray(payload) ? payload : [];
  const n = discoveredDevices.length;
  if (selectedDeviceIndex >= n) {
    selectedDeviceIndex = n > 0 ? 0 : -1;
  } else if (selectedDeviceIndex === -1 && n > 0) {
    selectedDeviceIndex = 0;
  }
  scheduleFrame('deviceList', renderDeviceList);
}

function onBleScanFinished() {
  isScanning = false;
  byId('btnStartScan').disabled = false;
  byId('btnStopScan').disabled = true;
  const n = discoveredDevices.length;
  if (!isConnected) setBleStatus('status-pill', 'BLE Ready (' + n + ')', 'BLE: Idle (' + n + ' found)');
  scheduleFrame('deviceList', renderDeviceList);
  appendLog('SYS', 'BLE scan finished (' + n + ' peripheral(s) found)');
}

function onBleConnecting(payload) {
  const name = textOf(payload);
  setBleStatus('status-pill scanning', 'Connecting: ' + name, 'BLE: Connecting to ' + name + '...');
  appendLog('SYS', 'Connecting to ' + name + '...');
}

function onBleConnected(payload) {
  const device = recordOf(payload);
  const name = textOf(device.name);
  const address = textOf(device.address);
  setBleStatus('status-pill connected', 'BLE: ' + name, 'BLE: Connected (' + name + ' • ' + address + ')');
  setCommandControlsEnabled(true);
  appendLog('SYS', 'BLE connected: ' + name + ' [' + address + ']');
}

function onBleDisconnected() {
  setBleStatus('status-pill', 'BLE Disconnected', 'BLE: Disconnected');
  setCommandControlsEnabled(false);
  appendLog('SYS', 'BLE disconnected');
}

function onBleError(payload) {
  setBleStatus('status-pill', 'BLE Error', 'BLE: Error');
  appendLog('ERR', textOf(payload));
}

function onBleTx(payload) {
  const tx = recordOf(payload);
  appendLog('TX', 'BLE => ' + textOf(tx.payload), tx.timestamp);
}

function onBleFrame(payload) {
  const frame = recordOf(payload);
  appendLog('RX', 'BLE <= ' + textOf(frame.raw), frame.timestamp);
  if (Array.isArray(frame.parsed)) applyParsedMeasurementList(frame.parsed);
}

// ---- device list ----

function deviceCell(className, text) {
  const cell = document.createElement('span');
  cell.className = className;
  cell.textContent = text;
  return cell;
}

// Rows are built as elements with text nodes: markup parsing would drop a NUL in a name.
function renderDeviceList() {
  const list = byId('deviceList');
  const n = discoveredDevices.length;
  byId('deviceCount').textContent = String(n);
  list.textContent = '';
  if (n === 0) {
    const note = isScanning
      ? 'Scanning for nearby BLE peripherals...'
      : 'No matching BLE peripherals found. Toggle off "Tarvoni* Filter" or start Demo Simulator.';
    const empty = document.createElement('div');
    empty.className = 'device-empty';
    empty.textContent = note;
    list.appendChild(empty);
    byId('btnConnect').disabled = true;
    return;
  }
  const rows = document.createDocumentFragment();
  for (let i = 0; i < n; i++) {
    const device = recordOf(discoveredDevices[i]);
    const row = document.createElement('div');
    row.className = i === selectedDeviceIndex ? 'device-item selected' : 'device-item';
    row.dataset.index = String(i);
    const name = row.appendChild(deviceCell('device-name', textOf(device.name)));
    if (device.is_sim === true) name.appendChild(deviceCell('sim-tag', 'SIM'));
    row.appendChild(deviceCell('device-addr', textOf(device.address)));
    const noRssi = device.rssi === null || device.rssi === undefined;
    row.appendChild(deviceCell('rssi-cell', noRssi ? '—' : textOf(device.rssi) + ' dBm'));
    rows.appendChild(row);
  }
  list.appendChild(rows);
  byId('btnConnect').disabled = !hasValidSelection();
}

function hasValidSelection() {
  return Number.isInteger(selectedDeviceIndex) && selectedDeviceIndex >= 0 &&
    selectedDeviceIndex < discoveredDevices.length;
}

// Moves the selection mark in place: rebuilding the rows between the two clicks
// of a double click would leave the second click without its row.
function selectDeviceRow(index) {
  selectedDeviceIndex = index;
  const rows = byId('deviceList').querySelectorAll('.device-item');
  if (rows.length !== discoveredDevices.length) {
    renderDeviceList();
    return;
  }
  rows.forEach((row, i) => row.classList.toggle('selected', i === index));
  byId('btnConnect').disabled = !hasValidSelection();
  const row = rows[index];
  if (row && typeof row.scrollIntoView === 'function') row.scrollIntoView({ block: 'nearest' });
}

function deviceRowIndex(event) {
  const row = event.target instanceof Element ? event.target.closest('.device-item') : null;
  if (!row) return -1;
  const index = Number(row.dataset.index);
  return Number.isInteger(index) && index < discoveredDevices.length ? index : -1;
}

function onDeviceListClick(event) {
  const index = deviceRowIndex(event);
  if (index >= 0) selectDeviceRow(index);
}

function onDeviceListDoubleClick(event) {
  const index = deviceRowIndex(event);
  if (index < 0) return;
  selectDeviceRow(index);
  connectSelected();
}

function onDeviceListKeyDown(event) {
  const n = discoveredDevices.length;
  if (n === 0) return;
  if (event.key === 'ArrowDown') {
    event.preventDefault();
    selectDeviceRow(selectedDeviceIndex < 0 ? 0 : Math.min(selectedDeviceIndex + 1, n - 1));
  } else if (event.key === 'ArrowUp') {
    event.preventDefault();
    selectDeviceRow(selectedDeviceIndex < 0 ? 0 : Math.max(selectedDeviceIndex - 1, 0));
  } else if (event.key === 'Enter' && hasValidSelection()) {
    event.preventDefault();
    connectSelected();
  }
}

// ---- scanning and connecting ----

function startScan() {
  sendIpc('start_scan', { filter_tarvoni: byId('filterTarvoni').checked });
}

function stopScan() {
  sendIpc('stop_scan');
}

function onFilterChanged() {
  if (!isScanning) startScan();
}

function connectSelected() {
  if (!hasValidSelection()) {
    appendLog('ERR', 'Select a BLE peripheral from the device list first.');
    return;
  }
  sendIpc('connect', { device: discoveredDevices[selectedDeviceIndex] });
}

function connectSimDevice() {
  sendIpc('connect', { device: { ...SIM_DEVICE_RECORD } });
}

function disconnectBle() {
  sendIpc('disconnect');
}

// ---- command row ----

function setCommandControlsEnabled(enabled) {
  isConnected = enabled === true;
  for (const el of document.querySelectorAll('.cmd-ctrl')) el.disabled = !isConnected;
  byId('btnDisconnect').disabled = !isConnected;
}

function sendManualCmd() {
  const text = byId('cmdInput').value.trim();
  if (text === '') return;
  sendIpc('send_command', { payload: text });
}

function sendQuickCmd(text) {
  sendIpc('send_command', { payload: text });
}

// ---- BLE log ----

// Any value from the native side as text. A value that refuses conversion (an object
// without a usable toString, which a "__proto__" member in an event literal can make)
// shows as the kind of object it is instead of losing its event.
function textOf(value) {
  if (typeof value === 'string') return value;
  try {
    return String(value);
  } catch (e) {
    return Object.prototype.toString.call(value);
  }
}

function escapeHtml(value) {
  return textOf(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function appendLog(direction, message, timestamp) {
  bleLogView.append(direction, message, timestamp, null);
  bleLogTotal += 1;
}

function renderBleLogCount() {
  byId('bleLogCountBadge').textContent = String(bleLogTotal);
}

// Empties the BLE log, rows still waiting for their frame included.
function clearBleLog() {
  bleLogView.clear();
  bleLogTotal = 0;
  byId('bleLogCountBadge').textContent = '0';
}

// ---- window-wide keys and context menu ----

function onWindowKeyDown(event) {
  const key = event.key;
  const withCommand = event.ctrlKey || event.metaKey;
  if (key === 'F11') {
    event.preventDefault();
    sendIpc('toggle_fullscreen');
  } else if (key === 'F5') {
    event.preventDefault();
    if (!isScanning) startScan();
  } else if (withCommand && (key === 'l' || key === 'L')) {
    event.preventDefault();
    clearActiveLog();
  } else if (withCommand && (key === 'r' || key === 'R')) {
    event.preventDefault();
  } else if (key === 'Escape') {
    closeUartSettings();
  }
}

// The browser's menu only where there is text to copy or edit.
function onContextMenu(event) {
  const target = event.target instanceof Element ? event.target : null;
  const allowed = target && target.closest('input[type="text"], textarea, .log-terminal, .readout-number');
  if (!allowed) event.preventDefault();
}

// ---- control wiring ----

function onEnterKey(fn) {
  return (el, event) => {
    if (event.key === 'Enter' && !event.isComposing) fn();
  };
}

// Each control of the page and the page function it calls (looked up when the event fires).
const CONTROL_WIRING = [
  ['.mode-tab', 'click', (el) => selectMode(el.dataset.mode, true)],
  ['#hwSubModeBtn', 'click', () => toggleHwSubMode()],
  ['#btnResetStats', 'click', () => resetStats()],
  ['#btnDemoSim', 'click', () => connectSimDevice()],
  ['#uartHeaderPill', 'click', () => switchConsoleTab('uart')],
  ['#filterTarvoni', 'change', () => onFilterChanged()],
  ['#btnStartScan', 'click', () => startScan()],
  ['#btnStopScan', 'click', () => stopScan()],
  ['#btnConnect', 'click', () => connectSelected()],
  ['#btnDisconnect', 'click', () => disconnectBle()],
  ['#deviceListShell', 'keydown', (el, event) => onDeviceListKeyDown(event)],
  ['#deviceList', 'click', (el, event) => onDeviceListClick(event)],
  ['#deviceList', 'dblclick', (el, event) => onDeviceListDoubleClick(event)],
  ['.chip-btn.cmd-ctrl', 'click', (el) => sendQuickCmd(el.dataset.cmd)],
  ['#cmdInput', 'keydown', onEnterKey(() => sendManualCmd())],
  ['#btnSendCmd', 'click', () => sendManualCmd()],
  ['#tabBtnBle', 'click', () => switchConsoleTab('ble')],
  ['#tabBtnUart', 'click', () => switchConsoleTab('uart')],
  ['#btnUartSettings, #btnUartSettingsCloseX, #btnUartSettingsClose', 'click', () => toggleUartSettings()],
  ['#btnClearLog', 'click', () => clearActiveLog()],
  ['#btnRefreshPorts', 'click', () => refreshUartPorts()],
  ['#uartPortSelect', 'change', () => onUartPortSelectChanged()],
  ['#uartCustomPort', 'input', () => updateUartSummaryBadge()],
  [
    '#uartBaudSelect, #uartDataBitsSelect, #uartParitySelect, #uartStopBitsSelect, #uartFlowSelect',
    'change',
    () => updateUartSummaryBadge(),
  ],
  ['#uartDtrCheck, #uartRtsCheck', 'change', () => onUartControlLinesChanged()],
  ['#uartSyncGaugeCheck', 'change', () => onUartTelemetrySyncChanged()],
  ['#btnUartConnectToggle, #btnUartInlineToggle', 'click', () => toggleUartConnection()],
  ['.chip-btn.uart-ctrl', 'click', (el) => sendQuickUartCmd(el.dataset.cmd)],
  ['#uartCmdInput', 'keydown', onEnterKey(() => sendManualUartCmd())],
  ['#btnUartSend', 'click', () => sendManualUartCmd()],
];

function wireControls() {
  for (const [selector, type, handler] of CONTROL_WIRING) {
    for (const el of document.querySelectorAll(selector)) {
      el.addEventListener(type, (event) => handler(el, event));
    }
  }
  window.addEventListener('keydown', onWindowKeyDown);
  document.addEventListener('contextmenu', onContextMenu);
}

// ---- start-up ----

function startWorkbench() {
  wireControls();
  initDesktopSplitters();
  observeTrendWell();
  selectMode('resistance', false);
  animateNeedle();
  setTimeout(() => drawSparkline(), 60);
  appendLog('SYS', 'Workbench initialized. Press F5 or click Start Scan to discover BLE devices.');
  appendUartLog(
    'SYS',
    'Hardware UART Console ready. Click "UART Settings" next to Clear Log to select COM port & framing.',
  );
  updateUartSummaryBadge();
  // Events that arrive before this point are lost; ui_ready asks for the state again.
  window.onBackendEvent = dispatchBackendEvent;
  sendIpc('ui_ready');
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', startWorkbench, { once: true });
} else {
  startWorkbench();
}
