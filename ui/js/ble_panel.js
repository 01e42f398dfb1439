// The Bluetooth LE panel: its status surfaces, the device list with its selection,
// scanning and connecting, the command row, and the events of the BLE link.
'use strict';

(window.workbenchModules ??= {}).createBlePanel = function createBlePanel({ dom, frames, ipc, log, applyMeasurements }) {
  const { byId, textOf, recordOf } = dom;

  // How the host begins its notice that a full queue dropped commands.
  const COMMANDS_DROPPED = 'BLE commands dropped:';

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
  // Why the last scan found nothing, when it failed: shown in the empty list in place of the
  // hint about the filter.
  let scanError = null;
  // The surfaces as they were when the scan started: a failed scan puts them back.
  const beforeScan = { pillClass: 'status-pill', pillText: 'BLE Disconnected', pillShort: '', footerText: 'BLE: Disconnected' };
  // The link's own surfaces while it is up: a scan over it hands them back when it ends.
  const linkSurfaces = { pillText: '', pillShort: '', footerText: '' };
  // A connect is under way (ble_connecting seen, no answer yet), and whether it failed.
  let connectPending = false;
  let connectFailed = false;

  // ---- status surfaces ----

  // A pill text that names a device has a short form, shown where the whole one does not fit.
  function setBleStatus(pillClass, pillText, footerText, pillShort = '') {
    byId('bleStatusPill').className = pillClass;
    byId('bleStatusText').dataset.short = pillShort;
    byId('bleStatusText').textContent = pillText;
    byId('footerBleText').textContent = footerText;
  }

  function showLinkUp() {
    setBleStatus('status-pill connected', linkSurfaces.pillText, linkSurfaces.footerText, linkSurfaces.pillShort);
  }

  function onScanStarted() {
    if (!isScanning) {
      beforeScan.pillClass = byId('bleStatusPill').className;
      beforeScan.pillText = byId('bleStatusText').textContent;
      beforeScan.pillShort = byId('bleStatusText').dataset.short || '';
      beforeScan.footerText = byId('footerBleText').textContent;
    }
    isScanning = true;
    scanError = null;
    byId('btnStartScan').disabled = true;
    byId('btnStopScan').disabled = false;
    setBleStatus('status-pill scanning', 'Scanning BLE...', 'BLE: Scanning...');
    frames.schedule('deviceList', renderDeviceList);
    log.append('SYS', 'Started BLE advertisement scan...');
  }

  // The board the user last connected to, from the settings: listed first as "last used"
  // whenever a scan finds it.
  let lastBoardAddress = null;

  function setLastBoard(board) {
    const address = recordOf(board).address;
    lastBoardAddress = typeof address === 'string' && address !== '' ? address : null;
  }

  function isLastBoard(device) {
    return lastBoardAddress !== null && recordOf(device).address === lastBoardAddress;
  }

  function onScanResults(payload) {
    const devices = Array.isArray(payload) ? payload : [];
    // A stable order otherwise: the last used first, the rest as the scan gave them.
    discoveredDevices = devices.filter(isLastBoard).concat(devices.filter((d) => !isLastBoard(d)));
    const n = discoveredDevices.length;
    if (selectedDeviceIndex >= n) {
      selectedDeviceIndex = n > 0 ? 0 : -1;
    } else if (selectedDeviceIndex === -1 && n > 0) {
      selectedDeviceIndex = 0;
    }
    frames.schedule('deviceList', renderDeviceList);
  }

  function onScanFinished() {
    isScanning = false;
    byId('btnStartScan').disabled = false;
    byId('btnStopScan').disabled = true;
    const n = discoveredDevices.length;
    if (isConnected) {
      showLinkUp();
    } else if (scanError !== null) {
      setBleStatus(beforeScan.pillClass, beforeScan.pillText, beforeScan.footerText, beforeScan.pillShort);
    } else {
      setBleStatus('status-pill', 'BLE Ready (' + n + ')', 'BLE: Idle (' + n + ' found)');
    }
    frames.schedule('deviceList', renderDeviceList);
    log.append('SYS', 'BLE scan finished (' + n + ' peripheral(s) found)');
  }

  function onConnecting(payload) {
    const name = textOf(payload);
    connectPending = true;
    connectFailed = false;
    setBleStatus('status-pill scanning', 'Connecting: ' + name, 'BLE: Connecting to ' + name + '...', 'BLE Connecting…');
    log.append('SYS', 'Connecting to ' + name + '...');
  }

  function onConnected(payload) {
    const device = recordOf(payload);
    const name = textOf(device.name);
    const address = textOf(device.address);
    connectPending = false;
    connectFailed = false;
    linkSurfaces.pillText = 'BLE: ' + name;
    linkSurfaces.pillShort = 'BLE Connected';
    linkSurfaces.footerText = 'BLE: Connected (' + name + ' • ' + address + ')';
    showLinkUp();
    setCommandControlsEnabled(true);
    log.append('SYS', 'BLE connected: ' + name + ' [' + address + ']');
  }

  // A connect that failed keeps saying so after the disconnect that ends it.
  function onDisconnected() {
    if (!connectFailed) setBleStatus('status-pill', 'BLE Disconnected', 'BLE: Disconnected');
    connectPending = false;
    connectFailed = false;
    setCommandControlsEnabled(false);
    log.append('SYS', 'BLE disconnected');
  }

  // The board's link dropped and the worker tries it again: Disconnect stays pressable to stop it.
  function onReconnecting(payload) {
    const record = recordOf(payload);
    const name = textOf(recordOf(record.device).name);
    const wait = typeof record.in_ms === 'number' && Number.isFinite(record.in_ms) ? record.in_ms : 0;
    const waitText = wait % 1000 === 0 ? wait / 1000 + ' s' : wait + ' ms';
    setBleStatus('status-pill scanning', 'BLE Reconnecting…', 'BLE: Reconnecting to ' + name + '…');
    byId('btnDisconnect').disabled = false;
    log.append('SYS', 'Reconnecting to ' + name + ' in ' + waitText + ' (attempt ' + textOf(record.attempt) + ')...');
  }

  // An error names no cause, so its place among the events tells whose it is: during a connect
  // it is the link's (the worker answers a failed connect with an error and a disconnect);
  // during a scan it is the scan's, shown in the device list; otherwise it is a command's (a
  // write on a live link, a command with no link). Only the link's own error changes the
  // surfaces. The host's notice of dropped commands is a command's wherever it comes.
  function onError(payload) {
    const text = textOf(payload);
    log.append('ERR', text);
    if (text.startsWith(COMMANDS_DROPPED)) return;
    if (connectPending) {
      connectFailed = true;
      setBleStatus('status-pill', 'BLE Error', 'BLE: Error');
    } else if (isScanning) {
      scanError = text;
    }
  }

  function onTx(payload) {
    const tx = recordOf(payload);
    log.append('TX', 'BLE => ' + textOf(tx.payload), tx.timestamp);
  }

  function onFrame(payload) {
    const frame = recordOf(payload);
    log.append('RX', 'BLE <= ' + textOf(frame.raw), frame.timestamp);
    if (Array.isArray(frame.parsed)) applyMeasurements(frame.parsed);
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
      let note = 'No matching BLE peripherals found. Toggle off "Tarvoni* Filter" or start Demo Simulator.';
      if (isScanning) note = 'Scanning for nearby BLE peripherals...';
      else if (scanError !== null) note = scanError;
      const empty = document.createElement('div');
      empty.className = !isScanning && scanError !== null ? 'device-empty scan-error' : 'device-empty';
      empty.textContent = note;
      list.appendChild(empty);
      byId('btnConnect').disabled = true;
      showActiveRow();
      return;
    }
    const rows = document.createDocumentFragment();
    for (let i = 0; i < n; i++) {
      const device = recordOf(discoveredDevices[i]);
      const row = document.createElement('div');
      row.className = i === selectedDeviceIndex ? 'device-item selected' : 'device-item';
      row.dataset.index = String(i);
      row.id = 'deviceRow' + i;
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', String(i === selectedDeviceIndex));
      const name = row.appendChild(deviceCell('device-name', textOf(device.name)));
      if (device.is_sim === true) name.appendChild(deviceCell('sim-tag', 'SIM'));
      if (isLastBoard(device)) name.appendChild(deviceCell('sim-tag last-used-tag', 'last used'));
      row.appendChild(deviceCell('device-addr', textOf(device.address)));
      const noRssi = device.rssi === null || device.rssi === undefined;
      row.appendChild(deviceCell('rssi-cell', noRssi ? '—' : textOf(device.rssi) + ' dBm'));
      rows.appendChild(row);
    }
    list.appendChild(rows);
    byId('btnConnect').disabled = !hasValidSelection();
    showActiveRow();
  }

  // The list keeps the focus while the arrows move the selection; a screen reader follows
  // the selected row through the list's active descendant. Without rows it is a group that
  // holds the note saying why.
  function showActiveRow() {
    const shell = byId('deviceListShell');
    if (!shell) return;
    shell.setAttribute('role', discoveredDevices.length > 0 ? 'listbox' : 'group');
    if (hasValidSelection()) shell.setAttribute('aria-activedescendant', 'deviceRow' + selectedDeviceIndex);
    else shell.removeAttribute('aria-activedescendant');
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
    rows.forEach((row, i) => {
      row.classList.toggle('selected', i === index);
      row.setAttribute('aria-selected', String(i === index));
    });
    byId('btnConnect').disabled = !hasValidSelection();
    showActiveRow();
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
    ipc.send('start_scan', { filter_tarvoni: byId('filterTarvoni').checked });
  }

  function stopScan() {
    ipc.send('stop_scan');
  }

  function onFilterChanged() {
    if (!isScanning) startScan();
  }

  function connectSelected() {
    if (!hasValidSelection()) {
      log.append('ERR', 'Select a BLE peripheral from the device list first.');
      return;
    }
    ipc.send('connect', { device: discoveredDevices[selectedDeviceIndex] });
  }

  function connectSimDevice() {
    ipc.send('connect', { device: { ...SIM_DEVICE_RECORD } });
  }

  function disconnectBle() {
    ipc.send('disconnect');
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
    ipc.send('send_command', { payload: text });
  }

  function sendQuickCmd(text) {
    ipc.send('send_command', { payload: text });
  }

  function start() {
    log.append('SYS', 'Workbench initialized. Press F5 or click Start Scan to discover BLE devices.');
  }

  const events = Object.freeze({
    ble_scan_started: onScanStarted,
    ble_scan_results: onScanResults,
    ble_scan_finished: onScanFinished,
    ble_connecting: onConnecting,
    ble_connected: onConnected,
    ble_disconnected: onDisconnected,
    ble_reconnecting: onReconnecting,
    ble_error: onError,
    ble_tx: onTx,
    ble_frame: onFrame,
  });

  return Object.freeze({
    start,
    events,
    isConnected: () => isConnected,
    isScanning: () => isScanning,
    selectDeviceRow,
    onDeviceListClick,
    onDeviceListDoubleClick,
    onDeviceListKeyDown,
    startScan,
    stopScan,
    onFilterChanged,
    connectSelected,
    connectSimDevice,
    disconnectBle,
    sendManualCmd,
    sendQuickCmd,
    setLastBoard,
    snapshot: () => ({ selectedDevice: selectedDeviceIndex, bleConnected: isConnected }),
  });
};
