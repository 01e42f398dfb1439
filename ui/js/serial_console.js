// The serial console: settings flyout, port list, connect toggles, control lines,
// telemetry switch, send bar, the UART terminal with its byte counters, the two
// console tabs and clearing. Every event changes state at once; rows, counters and
// the terminal's scroll position are written at most once per animation frame.
'use strict';

(window.workbenchModules ??= {}).createSerialConsole = function createSerialConsole({
  dom,
  ipc,
  createLogView,
  applyMeasurements,
  bleLinkUp,
  clearBleLog,
  focusKeeper = null,
  onConsoleTab = () => {},
}) {
  const { byId, setText, fieldValue, isChecked, textOf, recordOf } = dom;

  const UART_LOG_CAP = 300;
  const PARITY_LETTERS = { even: 'E', odd: 'O', mark: 'M', space: 'S' };

  let uartConnected = false;
  // The port went away on its own and the worker opens it again once it is back.
  let uartReconnecting = false;
  let rxTotalBytes = 0;
  let txTotalBytes = 0;
  let activeConsoleTab = 'ble';
  let showHexBox = null;
  let autoScrollBox = null;
  // The terminal's rows and the byte counters, drawn together once per frame.
  const terminal = createLogView({
    elementId: 'uartTerminal',
    cap: UART_LOG_CAP,
    followEnd: () => {
      if (!autoScrollBox) autoScrollBox = byId('uartAutoScroll');
      return !!(autoScrollBox && autoScrollBox.checked);
    },
    onRefresh: () => renderCounters(),
  });

  function getSelectedUartConfig() {
    let portName = fieldValue('uartCustomPort').trim();
    if (!portName) portName = fieldValue('uartPortSelect');
    const baud = parseInt(fieldValue('uartBaudSelect'), 10);
    const dataBits = parseInt(fieldValue('uartDataBitsSelect'), 10);
    return {
      port_name: portName.trim(),
      baud_rate: baud ? baud : 115200,
      data_bits: dataBits ? dataBits : 8,
      parity: fieldValue('uartParitySelect') || 'none',
      stop_bits: fieldValue('uartStopBitsSelect') || '1',
      flow_control: fieldValue('uartFlowSelect') || 'none',
      dtr: isChecked('uartDtrCheck'),
      rts: isChecked('uartRtsCheck'),
      parse_telemetry: isChecked('uartSyncGaugeCheck'),
    };
  }

  function framingText(config) {
    const cfg = config && typeof config === 'object' ? config : getSelectedUartConfig();
    const parityKey = textOf(cfg.parity);
    const parity = Object.prototype.hasOwnProperty.call(PARITY_LETTERS, parityKey) ? PARITY_LETTERS[parityKey] : 'N';
    return textOf(cfg.baud_rate) + ' ' + textOf(cfg.data_bits) + parity + textOf(cfg.stop_bits);
  }

  // The badge may be cut to fit the tab strip; its tooltip always holds the whole text.
  function updateUartSummaryBadge() {
    const cfg = getSelectedUartConfig();
    const frame = framingText(cfg);
    const badge = byId('uartCfgSummaryBadge');
    if (badge) {
      badge.textContent = cfg.port_name ? cfg.port_name + ' • ' + frame : frame;
      badge.title = badge.textContent;
    }
  }

  // ---- Flyout ----

  function isUartSettingsOpen() {
    const panel = byId('uartSettingsPanel');
    return !!(panel && panel.classList.contains('open'));
  }

  function setUartSettingsOpen(open) {
    const panel = byId('uartSettingsPanel');
    const button = byId('btnUartSettings');
    if (panel) panel.classList.toggle('open', open);
    if (button) {
      button.classList.toggle('active', open);
      button.setAttribute('aria-expanded', String(open));
    }
    if (panel && focusKeeper) {
      if (open) focusKeeper.opened(panel);
      else focusKeeper.closed(panel);
    }
  }

  function toggleUartSettings() {
    const opening = !isUartSettingsOpen();
    setUartSettingsOpen(opening);
    if (opening) ipc.send('uart_list_ports');
  }

  function closeUartSettings() {
    if (isUartSettingsOpen()) setUartSettingsOpen(false);
  }

  function refreshUartPorts() {
    ipc.send('uart_list_ports');
  }

  // A press outside the flyout and its button closes it, without telling the native side.
  function onPressAnywhere(e) {
    if (!isUartSettingsOpen()) return;
    const panel = byId('uartSettingsPanel');
    const button = byId('btnUartSettings');
    const target = e.target instanceof Node ? e.target : null;
    const inside = (el) => !!(el && target && el.contains(target));
    if (!inside(panel) && !inside(button)) closeUartSettings();
  }

  // ---- Port list ----

  function renderUartPortList(ports) {
    const select = byId('uartPortSelect');
    const custom = byId('uartCustomPort');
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
    onUartPortFieldChanged();
  }

  // The list names the port that Connect opens: a typed name the system does not list
  // gets an option of its own, so the list never shows another port than the one in use.
  // Its text is short whatever the name's length: the field beside it holds the name.
  function showTypedPortInList() {
    const select = byId('uartPortSelect');
    const custom = byId('uartCustomPort');
    if (!select || !custom) return;
    const typed = custom.value.trim();
    let own = select.querySelector('option[data-typed]');
    const listed = [...select.options].some((o) => o !== own && o.value !== '' && o.value === typed);
    if (!typed || listed) {
      if (own) own.remove();
      if (listed) select.value = typed;
      return;
    }
    if (!own) {
      own = document.createElement('option');
      own.dataset.typed = '';
      select.prepend(own);
    }
    own.value = typed;
    own.textContent = 'Typed port';
    select.value = typed;
  }

  function onUartPortFieldChanged() {
    showTypedPortInList();
    updateUartSummaryBadge();
  }

  function onUartPortSelectChanged() {
    const value = fieldValue('uartPortSelect');
    const custom = byId('uartCustomPort');
    if (value && custom) custom.value = value;
    onUartPortFieldChanged();
  }

  // ---- Link ----

  function uartFlowText(cfg) {
    return textOf(cfg.flow_control).toUpperCase();
  }

  function toggleUartConnection() {
    if (uartConnected || uartReconnecting) {
      ipc.send('uart_disconnect');
      return;
    }
    const cfg = getSelectedUartConfig();
    switchConsoleTab('uart');
    // Opened without asking for the port list: its answer would write a port into the
    // field, and the next click would open a port the user never chose.
    if (!cfg.port_name) {
      setUartSettingsOpen(true);
      appendLog('ERR', 'Please select or enter a COM port in UART Settings first.');
      return;
    }
    appendLog(
      'SYS',
      'Opening ' + cfg.port_name + ' @ ' + framingText(cfg) + ' (Flow: ' + uartFlowText(cfg) + ')...',
    );
    ipc.send('uart_connect', { uart_config: cfg });
  }

  function setUartControlsEnabled(enabled, config) {
    const open = !!enabled;
    const cfg = recordOf(config);
    uartConnected = open;
    uartReconnecting = false;
    for (const el of document.querySelectorAll('.uart-ctrl')) el.disabled = !open;
    const port = textOf(cfg.port_name);
    const summary = open ? framingText(cfg) : '';
    for (const id of ['uartTabDot', 'uartBannerDot']) {
      const dot = byId(id);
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
      const el = byId(id);
      if (el) el.textContent = texts[id];
    }
    // Where the pill's whole text does not fit, its short form shows.
    const headerText = byId('uartHeaderText');
    if (headerText) headerText.dataset.short = open ? 'UART Connected' : '';
    // The tab's badge and the banner are cut in narrow consoles; their tooltips are not.
    const tabBadge = byId('uartTabBadge');
    if (tabBadge) tabBadge.title = open ? port : '';
    const banner = byId('uartStatusBanner');
    if (banner) banner.title = texts.uartStatusBanner;
    const classes = {
      btnUartConnectToggle: open ? 'btn btn-danger' : 'btn btn-accent',
      btnUartInlineToggle: open ? 'btn btn-danger' : 'btn',
      uartHeaderPill: open ? 'status-pill connected' : 'status-pill',
    };
    for (const id of Object.keys(classes)) {
      const el = byId(id);
      if (el) el.className = classes[id];
    }
  }

  function onOff(flag) {
    return flag ? 'ON' : 'OFF';
  }

  function onUartControlLinesChanged() {
    if (!uartConnected) return;
    const dtr = isChecked('uartDtrCheck');
    const rts = isChecked('uartRtsCheck');
    ipc.send('uart_set_lines', { dtr, rts });
    // Said before the port has answered: a port that cannot drive them answers with an ERR row.
    appendLog('SYS', 'Setting hardware lines: DTR=' + onOff(dtr) + ', RTS=' + onOff(rts));
  }

  function onUartTelemetrySyncChanged() {
    ipc.send('uart_set_telemetry_sync', { parse_telemetry: isChecked('uartSyncGaugeCheck') });
  }

  // ---- Sending ----

  function sendManualUartCmd() {
    const payload = fieldValue('uartCmdInput');
    if (payload === '') return;
    ipc.send('uart_send', {
      payload,
      line_ending: fieldValue('uartLineEnding'),
      is_hex: isChecked('uartHexSend'),
    });
  }

  function sendQuickUartCmd(text) {
    ipc.send('uart_send', {
      payload: String(text),
      line_ending: fieldValue('uartLineEnding'),
      is_hex: false,
    });
  }

  // The board reads its mode's head as a line of text, as a quick chip sends it.
  const MODE_HEADS = { voltage: '<V', current: '<I', capacitance: '<C', resistance: '<R' };

  // Readings from the port reach the meter: it is open and they are parsed.
  function feedsMeter() {
    return uartConnected && isChecked('uartSyncGaugeCheck');
  }

  function sendModeHead(mode) {
    if (Object.prototype.hasOwnProperty.call(MODE_HEADS, mode)) sendQuickUartCmd(MODE_HEADS[mode]);
  }

  // ---- Terminal ----

  function appendLog(direction, message, hex, timestamp) {
    if (!showHexBox) showHexBox = byId('uartShowHex');
    const showHex = !!(showHexBox && showHexBox.checked);
    const withHex = showHex && hex !== undefined && hex !== null && textOf(hex) !== '';
    terminal.append(direction, message, timestamp, withHex ? hex : null);
  }

  function renderCounters() {
    setText('uartRxBytes', String(rxTotalBytes));
    setText('uartTxBytes', String(txTotalBytes));
  }

  // A byte count as the native side reports it; anything else counts as none.
  function byteCount(n) {
    return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
  }

  function onPorts(payload) {
    renderUartPortList(Array.isArray(payload) ? payload.filter((p) => p !== null && typeof p === 'object') : []);
  }

  function onConnected(payload) {
    const record = recordOf(payload);
    setUartControlsEnabled(true, record);
    updateUartSummaryBadge();
    closeUartSettings();
    appendLog(
      'SYS',
      'UART connected: ' +
        textOf(record.port_name) +
        ' @ ' +
        framingText(record) +
        ' (Flow: ' +
        uartFlowText(record) +
        ', DTR=' +
        onOff(record.dtr === true) +
        ', RTS=' +
        onOff(record.rts === true) +
        ')',
    );
  }

  // A failed open or a lost port is shown where the user looks: an open flyout would hide
  // the rows that tell of it.
  function showConsoleOverFlyout() {
    if (!isUartSettingsOpen()) return;
    closeUartSettings();
    switchConsoleTab('uart');
  }

  function onDisconnected() {
    setUartControlsEnabled(false);
    appendLog('SYS', 'UART port disconnected.');
    showConsoleOverFlyout();
  }

  // The port went away on its own and is opened again once it is back: the toggles stop that.
  function onReconnecting(payload) {
    const port = textOf(recordOf(payload).port_name);
    uartReconnecting = true;
    const texts = {
      uartStatusBanner: 'Reconnecting to ' + port + ' — it is opened again once it is back',
      btnUartConnectToggle: 'Stop Reconnecting',
      btnUartInlineToggle: 'Stop',
      uartHeaderText: 'UART Reconnecting…',
      footerUartText: 'UART: Reconnecting to ' + port + '…',
    };
    for (const id of Object.keys(texts)) {
      const el = byId(id);
      if (el) el.textContent = texts[id];
    }
    const banner = byId('uartStatusBanner');
    if (banner) banner.title = texts.uartStatusBanner;
    const pill = byId('uartHeaderPill');
    if (pill) pill.className = 'status-pill scanning';
    appendLog('SYS', 'Reconnecting to ' + port + ' once it is back...');
  }

  function onError(payload) {
    appendLog('ERR', textOf(payload));
    showConsoleOverFlyout();
  }

  function onTx(payload) {
    const record = recordOf(payload);
    txTotalBytes += byteCount(record.byte_len);
    appendLog('TX', 'UART => ' + textOf(record.payload), record.hex, record.timestamp);
  }

  // Readings drive the meter only while no BLE link is up.
  function onRx(payload) {
    const record = recordOf(payload);
    rxTotalBytes += byteCount(record.byte_len);
    appendLog('RX', 'UART <= ' + textOf(record.raw), record.hex, record.timestamp);
    if (!bleLinkUp()) applyMeasurements(record.parsed);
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
      const el = byId(id);
      if (el) el.classList.toggle('active', on);
      if (el && el.getAttribute('role') === 'tab') el.setAttribute('aria-selected', String(on));
    }
    onConsoleTab();
  }

  function clearActiveLog() {
    if (activeConsoleTab === 'uart') {
      terminal.clear();
      rxTotalBytes = 0;
      txTotalBytes = 0;
      renderCounters();
      return;
    }
    clearBleLog();
  }

  function start() {
    document.addEventListener('mousedown', onPressAnywhere, true);
    appendLog(
      'SYS',
      'Hardware UART Console ready. Click "UART Settings" next to Clear Log to select COM port & framing.',
    );
    updateUartSummaryBadge();
  }

  const events = Object.freeze({
    uart_ports: onPorts,
    uart_connected: onConnected,
    uart_disconnected: onDisconnected,
    uart_reconnecting: onReconnecting,
    uart_error: onError,
    uart_tx: onTx,
    uart_rx: onRx,
  });

  return Object.freeze({
    start,
    events,
    appendLog,
    switchConsoleTab,
    clearActiveLog,
    toggleUartSettings,
    closeUartSettings,
    refreshUartPorts,
    onUartPortSelectChanged,
    onUartPortFieldChanged,
    updateUartSummaryBadge,
    onUartControlLinesChanged,
    onUartTelemetrySyncChanged,
    toggleUartConnection,
    sendQuickUartCmd,
    sendManualUartCmd,
    feedsMeter,
    sendModeHead,
    snapshot: () => ({
      consoleTab: activeConsoleTab,
      settingsOpen: isUartSettingsOpen(),
      uartConnected,
      uartConfig: getSelectedUartConfig(),
      uartRxBytes: rxTotalBytes,
      uartRows: terminal.total(),
    }),
  });
};
