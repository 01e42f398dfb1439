// A serial board as the only link: reports the page's first window_info, then opens the port
// named in window.__boardPort (set by the test in a line before this script), clicks the
// Current tab after the board's first reading, and reports every event and, after each serial
// line or transmission, what the meter and the UART console show once drawn.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  const afterDrawing = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
  const text = (id) => document.getElementById(id).textContent;
  let pageHandler = null;
  let connecting = false;
  let clicked = false;
  const wrapper = (e) => {
    const result = pageHandler ? pageHandler(e) : undefined;
    report({ kind: 'event', event: e.event });
    if (e.event === 'window_info' && !connecting) {
      connecting = true;
      report({ kind: 'window_info', ...e.payload });
      window.ipc.postMessage(JSON.stringify({
        action: 'uart_connect',
        uart_config: { port_name: window.__boardPort, baud_rate: 115200, data_bits: 8, parity: 'none', stop_bits: '1', flow_control: 'none', dtr: true, rts: true, parse_telemetry: true },
      }));
    }
    if (e.event === 'uart_rx') {
      afterDrawing(() => {
        report({ kind: 'meter', raw: e.payload.raw, mode: document.querySelector('.mode-tab.active').dataset.mode, readout: text('readoutValue') + ' ' + text('readoutUnit') });
        if (!clicked) {
          clicked = true;
          document.querySelector('.mode-tab[data-mode="current"]').click();
        }
      });
    }
    if (e.event === 'uart_tx') {
      afterDrawing(() => {
        const row = document.getElementById('uartTerminal').lastElementChild;
        report({ kind: 'tx_row', direction: row.children[1].textContent, message: row.children[2].textContent });
      });
    }
    return result;
  };
  Object.defineProperty(window, 'onBackendEvent', {
    configurable: true,
    get: () => (pageHandler ? wrapper : undefined),
    set: (fn) => { pageHandler = fn; },
  });
})();
