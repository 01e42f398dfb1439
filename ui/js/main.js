// Composition root, loaded last: creates the page's modules with what each depends on,
// wires the controls, the window-wide keys and the host's events, starts the page and
// declares its test surface.
'use strict';

(function composeWorkbench(modules) {
  const BLE_LOG_CAP = 250;

  const withEvent = (el, event) => [event];
  const chipCommand = (el) => [el.dataset.cmd];
  // Enter in a field sends; any other key, or Enter while composing text, does nothing.
  const onEnter = (el, event) => (event.key === 'Enter' && !event.isComposing ? [] : null);

  // Each control: [selector, event type, module, action, the action's arguments from the
  // element and the event (null: not this event)].
  function controlTable({ meter, ble, serial, recording, publishing, history }) {
    const sessions = history.sessions;
    return [
      ['.mode-tab', 'click', meter, 'selectMode', (el) => [el.dataset.mode, true]],
      ['#hwSubModeBtn', 'click', meter, 'toggleHwSubMode'],
      ['#btnResetStats', 'click', meter, 'resetStats'],
      ['#btnDemoSim', 'click', ble, 'connectSimDevice'],
      ['#btnRecord', 'click', recording, 'toggleRecording'],
      ['#btnPublish', 'click', publishing, 'toggle'],
      ['#uartHeaderPill', 'click', serial, 'switchConsoleTab', () => ['uart']],
      ['#filterTarvoni', 'change', ble, 'onFilterChanged'],
      ['#btnStartScan', 'click', ble, 'startScan'],
      ['#btnStopScan', 'click', ble, 'stopScan'],
      ['#btnConnect', 'click', ble, 'connectSelected'],
      ['#btnDisconnect', 'click', ble, 'disconnectBle'],
      ['#deviceListShell', 'keydown', ble, 'onDeviceListKeyDown', withEvent],
      ['#deviceList', 'click', ble, 'onDeviceListClick', withEvent],
      ['#deviceList', 'dblclick', ble, 'onDeviceListDoubleClick', withEvent],
      ['.chip-btn.cmd-ctrl', 'click', ble, 'sendQuickCmd', chipCommand],
      ['#cmdInput', 'keydown', ble, 'sendManualCmd', onEnter],
      ['#btnSendCmd', 'click', ble, 'sendManualCmd'],
      ['#tabBtnBle', 'click', serial, 'switchConsoleTab', () => ['ble']],
      ['#tabBtnUart', 'click', serial, 'switchConsoleTab', () => ['uart']],
      ['#btnUartSettings, #btnUartSettingsCloseX, #btnUartSettingsClose', 'click', serial, 'toggleUartSettings'],
      ['#btnCapture', 'click', recording, 'toggleCapture'],
      ['#btnClearLog', 'click', serial, 'clearActiveLog'],
      ['#btnRefreshPorts', 'click', serial, 'refreshUartPorts'],
      ['#uartPortSelect', 'change', serial, 'onUartPortSelectChanged'],
      ['#uartCustomPort', 'input', serial, 'onUartPortFieldChanged'],
      [
        '#uartBaudSelect, #uartDataBitsSelect, #uartParitySelect, #uartStopBitsSelect, #uartFlowSelect',
        'change',
        serial,
        'updateUartSummaryBadge',
      ],
      ['#uartDtrCheck, #uartRtsCheck', 'change', serial, 'onUartControlLinesChanged'],
      ['#uartSyncGaugeCheck', 'change', serial, 'onUartTelemetrySyncChanged'],
      ['#btnUartConnectToggle, #btnUartInlineToggle', 'click', serial, 'toggleUartConnection'],
      ['.chip-btn.uart-ctrl', 'click', serial, 'sendQuickUartCmd', chipCommand],
      ['#uartCmdInput', 'keydown', serial, 'sendManualUartCmd', onEnter],
      ['#btnUartSend', 'click', serial, 'sendManualUartCmd'],
      ['#btnHistory', 'click', history, 'toggle'],
      ['#btnHistoryClose', 'click', history, 'close'],
      ['#historyModeSelect', 'change', history, 'setMode', (el) => [el.value]],
      ['.history-span', 'click', history, 'setSpanPreset', (el) => [el.dataset.span]],
      ['#btnHistoryZoomOut', 'click', history, 'zoomOut'],
      ['#btnHistoryZoomIn', 'click', history, 'zoomIn'],
      ['#btnHistoryLive', 'click', history, 'goLive'],
      ['#btnHistoryPng', 'click', history, 'exportPng'],
      ['#sessionList', 'click', sessions, 'onListClick', withEvent],
      ['#sessionList', 'dblclick', sessions, 'onListDoubleClick', withEvent],
      ['#sessionListShell', 'keydown', sessions, 'onListKeyDown', withEvent],
      ['#btnSessionOpen', 'click', sessions, 'openSelected'],
      ['#btnSessionExport', 'click', sessions, 'exportSelected'],
      ['#btnSessionDelete', 'click', sessions, 'deleteSelected'],
      ['#btnSessionImport', 'click', sessions, 'importRecording'],
    ];
  }

  // The settings kept in controls: [area, member, element id, kind (text, select, number: a
  // select of numbers, check)].
  const SETTINGS_CONTROLS = [
    ['serial', 'port', 'uartCustomPort', 'text'],
    ['serial', 'baud', 'uartBaudSelect', 'number'],
    ['serial', 'data_bits', 'uartDataBitsSelect', 'number'],
    ['serial', 'parity', 'uartParitySelect', 'select'],
    ['serial', 'stop_bits', 'uartStopBitsSelect', 'select'],
    ['serial', 'flow', 'uartFlowSelect', 'select'],
    ['serial', 'dtr', 'uartDtrCheck', 'check'],
    ['serial', 'rts', 'uartRtsCheck', 'check'],
    ['serial', 'telemetry', 'uartSyncGaugeCheck', 'check'],
    ['serial', 'line_ending', 'uartLineEnding', 'select'],
    ['serial', 'hex_send', 'uartHexSend', 'check'],
    ['serial', 'hex_view', 'uartShowHex', 'check'],
    ['serial', 'auto_scroll', 'uartAutoScroll', 'check'],
    ['ble', 'filter', 'filterTarvoni', 'check'],
    ['links', 'auto_reconnect', 'autoReconnectCheck', 'check'],
    // The Publish form, all but its password, which only the desktop's secret store keeps.
    ['publish', 'url', 'publishUrl', 'text'],
    ['publish', 'topic', 'publishTopic', 'text'],
    ['publish', 'username', 'publishUser', 'text'],
    ['publish', 'ca_file', 'publishCaFile', 'text'],
  ];
  const LINKS = ['ble', 'uart'];
  const CONSOLE_TABS = ['ble', 'uart'];

  // The kept areas that live in the modules' state rather than in controls.
  function settingsAreas({ dom, meter, ble, serial, layout, feedingLink }) {
    const { recordOf } = dom;
    return {
      // The mode and sub-modes of the link that fed the meter, per link.
      meter: {
        read: () => {
          const { mode, subModes } = meter.snapshot();
          const link = feedingLink();
          return { link, [link]: { mode, sub_modes: subModes } };
        },
        apply: (kept) => {
          const link = LINKS.includes(kept.link) ? kept.link : 'ble';
          const saved = recordOf(kept[link]);
          const subModes = recordOf(saved.sub_modes);
          for (const mode of Object.keys(meter.snapshot().subModes)) meter.setSubMode(mode, subModes[mode]);
          meter.selectMode(saved.mode, false);
        },
      },
      layout: {
        read: () => ({ ...layout.splitters(), console_tab: serial.snapshot().consoleTab }),
        apply: (kept) => {
          layout.setSplitters(kept);
          if (CONSOLE_TABS.includes(kept.console_tab)) serial.switchConsoleTab(kept.console_tab);
        },
      },
      ble: {
        read: () => ({}),
        apply: (kept) => ble.setLastBoard(kept.last_board),
      },
    };
  }

  // The action is looked up when the event fires, through `invoke`.
  function wireControls(table, invoke) {
    for (const [selector, type, module, action, argsOf = () => []] of table) {
      for (const el of document.querySelectorAll(selector)) {
        el.addEventListener(type, (event) => {
          const args = argsOf(el, event);
          if (args) invoke(module, action, args);
        });
      }
    }
  }

  function windowKeyHandler({ ipc, ble, serial, history, access }) {
    return (event) => {
      const key = event.key;
      if (access.shortcuts.onKeyDown(event) || access.focusKeeper.onKeyDown(event)) return;
      if (history.onKeyDown(event)) return;
      const withCommand = event.ctrlKey || event.metaKey;
      if (key === 'F11') {
        event.preventDefault();
        ipc.send('toggle_fullscreen');
      } else if (key === 'F5') {
        event.preventDefault();
        if (!ble.isScanning()) ble.startScan();
      } else if (withCommand && (key === 'l' || key === 'L')) {
        event.preventDefault();
        serial.clearActiveLog();
      } else if (withCommand && (key === 'r' || key === 'R')) {
        event.preventDefault();
      } else if (key === 'Escape') {
        serial.closeUartSettings();
        history.close();
      }
    };
  }

  // The consoles' own menu in a console; the browser's only where there is text to copy or edit.
  function onContextMenu(consoleMenu, event) {
    if (consoleMenu.onContextMenu(event)) return;
    const target = event.target instanceof Element ? event.target : null;
    const allowed = target && target.closest('input[type="text"], textarea, .readout-number');
    if (!allowed) event.preventDefault();
  }

  function start() {
    const dom = modules.createDomHelpers();
    const frames = modules.createFrameScheduler();
    const ipc = modules.createIpc();
    const createLogView = (options) => modules.createLogView({ frames, dom }, options);
    // The BLE log follows its newest row; the meter logs its mode switches there too, and
    // the recording its files and their errors.
    const bleLog = createLogView({ elementId: 'logTerminal', cap: BLE_LOG_CAP, countId: 'bleLogCountBadge' });
    const telemetry = modules.createTelemetry({ frames, dom });
    const dial = modules.createDial({ frames, dom });
    const chart = modules.createTrendChart();
    // Accessibility: the focus of flyouts and dialogs, what a screen reader is told, the
    // consoles' menu and the shortcuts list.
    const focusKeeper = modules.createFocusKeeper();
    const announcer = modules.createAnnouncer({ dom });
    const shortcuts = modules.createShortcutsDialog({ dom, focusKeeper });
    let readingLost = () => false;
    // A mode the user picks goes to the board that feeds the meter: over the BLE link while
    // one is up, else to the serial board while its readings drive the meter, else to the BLE
    // worker, which starts the simulator's next link in it. Bound once both panels exist.
    let sendMode = null;
    // Changes to what the settings keep are saved once the kept ones are applied.
    let settings = null;
    const saveSettings = (area) => () => settings && settings.save(area);
    const meter = modules.createMeter({
      frames,
      dom,
      sendMode: (mode) => sendMode(mode),
      log: bleLog,
      telemetry,
      dial,
      chart,
      onShown: (reading) => announcer.showReading({ ...reading, noSignal: readingLost() }),
      onModeShown: saveSettings('meter'),
    });
    const readingWatch = modules.createReadingWatch({ frames, dom });
    readingLost = readingWatch.isLost;
    // Each link's readings for the meter, heard by the reading watch first.
    const readingsFrom = (source) => (parsed) => {
      if (Array.isArray(parsed) && parsed.length > 0) readingWatch.reading(source);
      meter.applyMeasurements(parsed);
    };
    const ble = modules.createBlePanel({ dom, frames, ipc, log: bleLog, applyMeasurements: readingsFrom('ble') });
    const serial = modules.createSerialConsole({
      dom,
      ipc,
      createLogView,
      applyMeasurements: readingsFrom('uart'),
      bleLinkUp: ble.isConnected,
      clearBleLog: bleLog.clear,
      focusKeeper,
      onConsoleTab: saveSettings('layout'),
    });
    // Only the console in view can be the menu's.
    const consoleMenu = modules.createConsoleMenu({ dom, focusKeeper, clearConsole: () => serial.clearActiveLog() });
    sendMode = (mode) => {
      if (!ble.isConnected() && serial.feedsMeter()) {
        serial.sendModeHead(mode);
        return true;
      }
      ipc.send('set_mode', { mode });
      return false;
    };
    const recording = modules.createRecording({ dom, frames, ipc, log: bleLog });
    const publishing = modules.createPublishing({ dom, ipc, log: bleLog, focusKeeper });
    const layout = modules.createLayout({
      dom,
      redrawChart: meter.requestTrendRedraw,
      changingCaptions: [
        { buttonId: 'hwSubModeBtn', captionId: 'hwSubModeText', captions: meter.subModeCaptions().map((text) => ({ text })) },
        { buttonId: 'btnRecord', captionId: 'recordText', captions: recording.plannedCaptions() },
      ],
      onSplittersMoved: saveSettings('layout'),
    });

    const feedingLink = () => (ble.isConnected() || !serial.feedsMeter() ? 'ble' : 'uart');
    // The History view asks the host for the readings it keeps, of the mode the meter shows
    // and the live session of the link that feeds it.
    const history = modules.createHistoryView({
      dom,
      frames,
      ipc,
      log: bleLog,
      createChart: modules.createHistoryChart,
      createQuery: modules.createHistoryQuery,
      createSessions: modules.createHistorySessions,
      shownMode: () => meter.snapshot().mode,
      feedingLink,
    });
    settings = modules.createSettings({
      dom,
      ipc,
      log: bleLog,
      controls: SETTINGS_CONTROLS,
      areas: settingsAreas({ dom, meter, ble, serial, layout, feedingLink }),
      onApplied: serial.onUartPortFieldChanged,
    });

    const controls = controlTable({ meter, ble, serial, recording, publishing, history });
    let recorder = null;
    wireControls(controls, (module, action, args) => (recorder ? recorder(action, args) : module[action](...args)));
    window.addEventListener('keydown', windowKeyHandler({ ipc, ble, serial, history, access: { shortcuts, focusKeeper } }));
    document.addEventListener('contextmenu', (event) => onContextMenu(consoleMenu, event));
    dom.byId('btnShortcutsClose')?.addEventListener('click', shortcuts.close);

    layout.start();
    meter.start();
    ble.start();
    serial.start();
    consoleMenu.start();
    history.start();
    publishing.start();
    settings.start();
    // Choosing a port in the list writes it into the field, which is what is kept.
    dom.byId('uartPortSelect').addEventListener('change', saveSettings('serial'));

    // The one way tests, benchmarks and harness scripts reach inside the page; all else
    // goes through the DOM, window.onBackendEvent and window.ipc.
    //   state()                  a copy of the page's state: mode, subModes, history (fractions,
    //                            oldest first), needle {at, target}, statCount, selectedDevice,
    //                            bleConnected, consoleTab, settingsOpen, uartConnected,
    //                            uartConfig (as uart_connect would send it), uartRxBytes,
    //                            uartRows (rows logged since the last clear), noSignal and
    //                            historyView {open, live, session, mode, fromMs, toMs, spanMs,
    //                            inFlight (the history_query awaiting its answer), waiting,
    //                            sessions (ids), selectedSession, deleteArmed} and publishing
    //                            {publishing, connected, sent, open (the form)}
    //   actions                  every control's action by name, callable with its arguments
    //   recordActions(fn)        while fn is set, a control calls fn(action name, arguments)
    //                            instead of its action; null restores the actions
    //   post(action, data)       sends a command as the page does
    //   appendBleLog(direction, message, timestamp)
    //   appendUartLog(direction, message, hex, timestamp)
    //   selectDevice(index)      marks a device row as the selection
    //   setSubMode(mode, key)    a mode's sub-mode, shown at once when the mode is shown
    //   updateTelemetry(record)  badge and cells for a record (null: none) of the shown mode
    //   redrawDial(), drawTrend()  draw the dial face or the trend chart now
    //   fractionOf(mode, value, isOpen), arcPath(cx, cy, r, f1, f2), escapeHtml(value)
    //                            the page's calculations
    window.__workbenchTest = Object.freeze({
      state: () => ({
        ...meter.snapshot(),
        ...ble.snapshot(),
        ...serial.snapshot(),
        noSignal: readingWatch.isLost(),
        historyView: history.snapshot(),
        publishing: publishing.snapshot(),
      }),
      actions: Object.freeze(Object.fromEntries(controls.map(([, , module, action]) => [action, module[action]]))),
      recordActions: (fn) => {
        recorder = typeof fn === 'function' ? fn : null;
      },
      post: ipc.send,
      appendBleLog: (direction, message, timestamp) => bleLog.append(direction, message, timestamp),
      appendUartLog: serial.appendLog,
      selectDevice: ble.selectDeviceRow,
      setSubMode: meter.setSubMode,
      updateTelemetry: meter.updateTelemetry,
      redrawDial: meter.redrawDial,
      drawTrend: meter.drawTrend,
      fractionOf: meter.fractionOf,
      arcPath: dial.arcPath,
      escapeHtml: dom.escapeHtml,
    });

    const events = {
      ...layout.events,
      ...ble.events,
      ...serial.events,
      ...recording.events,
      ...publishing.events,
      ...history.events,
      ...settings.events,
    };
    // Every reading received counts for the recording and the History view, before the panels
    // handle its event.
    for (const name of ['ble_frame', 'uart_rx']) {
      const handle = events[name];
      events[name] = (payload) => {
        recording.countReadings(payload);
        history.noteReadings(payload);
        handle(payload);
      };
    }
    // The reading watch follows the links after the panels have taken their state: a port that
    // opens feeds the meter only while no BLE link is up and its readings are parsed.
    // The board a link opened to is the one to find again: a real board, and the port as it
    // was opened.
    const rememberBoard = (payload) => {
      const device = dom.recordOf(payload);
      if (device.is_sim === true) return;
      const board = { name: dom.textOf(device.name), address: dom.textOf(device.address) };
      ble.setLastBoard(board);
      settings.saveMembers('ble', { last_board: board });
    };
    const linkEvents = [
      ['ble_connected', (payload) => {
        readingWatch.linkUp('ble');
        rememberBoard(payload);
      }],
      ['ble_disconnected', () => readingWatch.linkDown('ble')],
      [
        'uart_connected',
        () => {
          if (serial.feedsMeter() && !ble.isConnected()) readingWatch.linkUp('uart');
          settings.save('serial');
        },
      ],
      ['uart_disconnected', () => readingWatch.linkDown('uart')],
    ];
    for (const [name, follow] of linkEvents) {
      const handle = events[name];
      events[name] = (payload) => {
        handle(payload);
        follow(payload);
      };
    }
    // A screen reader hears errors and ended links at once, and a link that came up politely.
    const spokenEvents = [
      ['ble_connected', (p) => announcer.notice('BLE connected to ' + dom.textOf(dom.recordOf(p).name))],
      ['uart_connected', (p) => announcer.notice('UART connected to ' + dom.textOf(dom.recordOf(p).port_name))],
      ['ble_disconnected', () => announcer.alert('BLE disconnected')],
      ['uart_disconnected', () => announcer.alert('UART port disconnected')],
      ...['ble_error', 'uart_error', 'recording_error', 'capture_error', 'publishing_error'].map((name) => [
        name,
        (p) => announcer.alert('Error: ' + dom.textOf(p)),
      ]),
    ];
    for (const [name, say] of spokenEvents) {
      const handle = events[name];
      events[name] = (payload) => {
        handle(payload);
        say(payload);
      };
    }
    ipc.listen(events);
    ipc.send('ui_ready');
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start, { once: true });
  } else {
    start();
  }
})(Object.freeze(window.workbenchModules));
