// The layout table inside the program's own web view: the test puts
//   window.layoutCase = { width, height, port, recordPath, capturePath };
// and tap_events.js before this script. Once the maximised window's page is width × height,
// the script takes the page through its states (nothing connected, the simulator streaming, a
// serial port, both links with a recording and a capture, the UART settings open, the History
// view open, full screen) and reports for each what is wrong with its controls, and whether
// the command bar's controls moved.
(() => {
  const report = (o) => window.webkit.messageHandlers.harness.postMessage(JSON.stringify(o));
  const seen = new Map();
  window.tapBackendEvents((e) => seen.set(e.event, (seen.get(e.event) || 0) + 1));

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  async function until(what, test, seconds = 15) {
    const end = performance.now() + seconds * 1000;
    while (!test()) {
      if (performance.now() > end) throw new Error('timed out waiting for ' + what);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    await nextFrame();
  }
  const countOf = (event) => seen.get(event) || 0;
  async function event(name, after = countOf(name)) {
    await until(name, () => countOf(name) > after);
  }
  const post = (action, extra = {}) => window.ipc.postMessage(JSON.stringify({ action, ...extra }));
  const byId = (id) => document.getElementById(id);

  // ---- the checks ----

  const TOLERANCE = 1;
  const describe = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + '.' + [...el.classList].join('.')) +
    (el.textContent.trim() ? ' "' + el.textContent.trim().replace(/\s+/g, ' ').slice(0, 40) + '"' : '');
  const inside = (a, b) =>
    a.left >= b.left - TOLERANCE && a.top >= b.top - TOLERANCE && a.right <= b.right + TOLERANCE && a.bottom <= b.bottom + TOLERANCE;
  const clips = (el) => getComputedStyle(el).overflowX !== 'visible' || getComputedStyle(el).overflowY !== 'visible';
  // A real scroller: what lies outside it is reached by scrolling, not lost.
  const scrolls = (el) => /auto|scroll/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight + 1;

  function shown(el) {
    if (el.getClientRects().length === 0) return false;
    for (let node = el; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) return false;
    }
    return true;
  }

  // The controls a person can use: buttons, tabs, text fields, lists, and the check boxes
  // with their captions (the label is what one clicks).
  function controls() {
    const found = [];
    for (const el of document.querySelectorAll('button, input, select')) {
      const target = el.type === 'checkbox' ? el.closest('label') || el : el;
      if (shown(target) && !found.includes(target)) found.push(target);
    }
    return found;
  }

  // What the tooltip shows when the pointer rests on `el`: its own title or its nearest
  // ancestor's.
  function tooltipOf(el) {
    for (let node = el; node; node = node.parentElement) if (node.title) return node.title;
    return '';
  }
  const wholeText = (el) => el.textContent.replace(/\s+/g, ' ').trim();

  function textRect(el) {
    const range = document.createRange();
    let rect = null;
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !node.textContent.trim()) continue;
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      rect = rect
        ? { left: Math.min(rect.left, r.left), top: Math.min(rect.top, r.top), right: Math.max(rect.right, r.right), bottom: Math.max(rect.bottom, r.bottom) }
        : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    }
    return rect;
  }

  // Each text inside the control shows whole within the control's box, or is cut by an
  // element that ends it with an ellipsis while the tooltip holds the whole text; a part of
  // a caption left out in a narrow pane leaves the whole caption in the tooltip.
  function captionProblems(control) {
    const problems = [];
    const box = control.getBoundingClientRect();
    for (const el of [control, ...control.querySelectorAll('*')]) {
      if (el.closest('svg') || !shown(el)) continue;
      const hidden = [...el.children].filter((c) => getComputedStyle(c).display === 'none' && wholeText(c));
      if (hidden.some((c) => c.classList.contains('caption-long')) && !tooltipOf(el).includes(wholeText(el))) {
        problems.push(`shortened without the whole text as tooltip: "${wholeText(el)}"`);
      }
      if (el === control && hidden.length > 0 && !control.innerText.trim() && !tooltipOf(control)) {
        problems.push('only an icon, and no tooltip');
      }
      const rect = textRect(el);
      if (!rect) continue;
      let cutBy = null;
      for (let node = el; node && node !== control.parentElement; node = node.parentElement) {
        if (node !== control && clips(node) && !inside(rect, node.getBoundingClientRect())) cutBy = node;
      }
      if (cutBy) {
        const planned = getComputedStyle(cutBy).textOverflow === 'ellipsis' && tooltipOf(cutBy).includes(wholeText(cutBy));
        if (!planned) problems.push(`text cut without ellipsis and tooltip: "${wholeText(el)}"`);
        if (!inside(cutBy.getBoundingClientRect(), box)) problems.push(`${describe(cutBy)} wider than its control`);
      } else if (!inside(rect, box)) {
        problems.push(`text wider than its box: "${wholeText(el)}" ${Math.round(rect.right - rect.left)} px in ${Math.round(box.width)} px`);
      }
    }
    if (control.tagName === 'SELECT' && control.selectedIndex >= 0) {
      const style = getComputedStyle(control);
      const context = document.createElement('canvas').getContext('2d');
      context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const text = control.options[control.selectedIndex].text;
      const room = control.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      if (context.measureText(text).width > room + TOLERANCE) problems.push(`option "${text}" wider than the list`);
    }
    return problems;
  }

  // The control itself answers at its centre and near its corners.
  function hitProblems(control) {
    const r = control.getBoundingClientRect();
    const inset = Math.min(4, r.width / 4, r.height / 4);
    const points = [
      [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
      [r.left + inset, r.top + inset],
      [r.right - inset, r.top + inset],
      [r.left + inset, r.bottom - inset],
      [r.right - inset, r.bottom - inset],
    ];
    const flyout = byId('uartSettingsPanel');
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (hit && (hit === control || control.contains(hit))) continue;
      // The open settings cover the console's body by design.
      if (hit && flyout.contains(hit) && control.closest('.tabview-body')) return [];
      return [`covered at (${Math.round(x)}, ${Math.round(y)}) by ${hit ? describe(hit) : 'nothing'}`];
    }
    return [];
  }

  function placeProblems(control) {
    const r = control.getBoundingClientRect();
    for (let node = control.parentElement; node; node = node.parentElement) {
      if (!clips(node) || inside(r, node.getBoundingClientRect())) continue;
      return scrolls(node) ? ['scrolled away'] : [`clipped by ${describe(node)}`];
    }
    const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
    return inside(r, view) ? [] : ['outside the window'];
  }

  function problemsNow() {
    const problems = [];
    for (const control of controls()) {
      const place = placeProblems(control);
      if (place[0] === 'scrolled away') continue;
      for (const p of [...place, ...hitProblems(control), ...captionProblems(control)]) problems.push(describe(control) + ': ' + p);
    }
    return problems;
  }

  // The command bar's status pills: from 1366 px wide on, each shows its whole text or its
  // short form, never a text cut short; wherever the whole text is not shown, the tooltip of
  // what is shown holds it.
  const WHOLE_PILLS_FROM = 1366;
  function pillProblems() {
    const problems = [];
    for (const pill of document.querySelectorAll('.command-bar .status-pill')) {
      const text = pill.querySelector('span:not(.status-dot):not(.pill-short)');
      const short = pill.querySelector('.pill-short');
      const visible = short && shown(short) ? short : text;
      const cut = visible.scrollWidth > visible.clientWidth + TOLERANCE;
      if (cut && window.innerWidth >= WHOLE_PILLS_FROM) {
        problems.push(`${describe(pill)}: "${wholeText(visible)}" cut to ${visible.clientWidth} px of ${visible.scrollWidth}`);
      }
      if ((cut || visible !== text) && !tooltipOf(visible).includes(wholeText(text))) {
        problems.push(`${describe(pill)}: "${wholeText(visible)}" shown without the whole text as tooltip`);
      }
    }
    return problems;
  }

  // `extra`: what else the state found wrong, beside the controls' places and captions.
  async function check(state, extra = []) {
    const problems = [...extra, ...pillProblems(), ...problemsNow()];
    report({ kind: 'layout', state, viewport: [window.innerWidth, window.innerHeight], checked: controls().length, problems });
    // Time for a screenshot of the state, when one is asked for.
    if (window.layoutCase.pauseMs) await new Promise((resolve) => setTimeout(resolve, window.layoutCase.pauseMs));
  }

  // ---- the command bar's places ----

  function commandBarBoxes() {
    const boxes = {};
    for (const el of document.querySelectorAll('.command-bar button, .command-bar .status-pill')) {
      const r = el.getBoundingClientRect();
      boxes[el.id || el.dataset.mode] = [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    }
    return boxes;
  }
  let barBefore = null;
  let barStateBefore = '';
  function comparePlaces(state) {
    const now = commandBarBoxes();
    if (barBefore) {
      const moved = Object.keys(now).filter((k) => JSON.stringify(now[k]) !== JSON.stringify(barBefore[k]));
      report({ kind: 'places', from: barStateBefore, to: state, moved: moved.map((k) => `${k} ${barBefore[k]} -> ${now[k]}`) });
    }
    barBefore = now;
    barStateBefore = state;
  }
  async function checkState(state) {
    await check(state);
    comparePlaces(state);
  }
  async function step(state, action) {
    await action();
    await nextFrame();
    comparePlaces(state);
  }

  // The column splitter sets the panes' widths anywhere between their limits: the planned
  // steps (the widest at 819 px) must hold at every width, in the widest state.
  async function checkPaneWidths() {
    const body = byId('workbenchBody');
    const left = byId('paneLeft');
    const right = byId('paneRight');
    const problems = [];
    let widths = 0;
    for (let width = 340; width <= 1000; width += 10) {
      left.style.width = body.clientWidth - 16 - 8 - width + 'px';
      await nextFrame();
      if (right.getBoundingClientRect().width < width - 1) break;
      widths++;
      for (const p of problemsNow()) problems.push(`right pane ${width} px: ${p}`);
    }
    left.style.width = '';
    await nextFrame();
    report({ kind: 'layout', state: 'every pane width', viewport: [window.innerWidth, window.innerHeight], checked: widths, problems });
  }

  async function run() {
    const wanted = window.layoutCase;
    await until('the page at its size', () => window.innerWidth === wanted.width && window.innerHeight === wanted.height, 20).catch(
      () => {},
    );
    report({ kind: 'sized', viewport: [window.innerWidth, window.innerHeight] });
    await until('the page to start', () => window.__workbenchTest);
    await nextFrame();
    await checkState('nothing connected');

    const frames = countOf('ble_frame');
    byId('btnDemoSim').click();
    await event('ble_frame', frames);
    await checkState('simulator streaming');

    byId('btnDisconnect').click();
    await event('ble_disconnected');
    byId('uartCustomPort').value = wanted.port;
    byId('uartCustomPort').dispatchEvent(new Event('input'));
    const connected = countOf('uart_connected');
    byId('btnUartConnectToggle').click();
    await event('uart_connected', connected);
    await checkState('serial port connected');

    byId('btnDemoSim').click();
    await event('ble_frame');
    await step('recording started', async () => {
      post('start_recording', { path: wanted.recordPath });
      await event('recording_started');
    });
    await step('capturing too', async () => {
      post('start_capture', { path: wanted.capturePath });
      await event('capture_started');
    });
    await step('rows and seconds counted', async () => {
      await event('ble_frame');
      await until('a second recorded', () => /0:0[1-9]/.test(byId('recordText').textContent));
    });
    await check('recording and capturing');
    await checkPaneWidths();
    for (const mode of ['voltage', 'current', 'capacitance', 'resistance']) {
      await step(`${mode} tab`, () => document.querySelector(`.mode-tab[data-mode="${mode}"]`).click());
      await step(`${mode} sub-mode`, () => byId('hwSubModeBtn').click());
    }

    byId('btnUartSettings').click();
    await nextFrame();
    await check('UART settings open');
    byId('btnUartSettings').click();

    // The History view over a long session the host lists, one selected with Delete armed.
    await step('History open', async () => {
      byId('btnHistory').click();
      window.onBackendEvent({
        event: 'sessions',
        payload: [
          {
            id: 1234567,
            link: 'uart',
            device: wanted.port,
            started_at: new Date(Date.now() - 86400000).toISOString(),
            ended_at: null,
            readings: 30158400,
            modes: ['resistance'],
          },
        ],
      });
      await nextFrame();
      document.querySelector('.session-item').click();
      byId('btnSessionDelete').click();
    });
    // The chart comes from its library, which fails to start under a locale it cannot read.
    const chartStarted = document.querySelector('#historyChart canvas') !== null;
    await check('History open', chartStarted ? [] : ['the chart did not start: no canvas in #historyChart']);
    byId('btnHistory').click();

    const height = window.innerHeight;
    post('toggle_fullscreen');
    await until('full screen', () => window.innerHeight > height);
    await check('full screen');
    report({ kind: 'done' });
  }

  document.addEventListener('DOMContentLoaded', () =>
    setTimeout(() => run().catch((error) => report({ kind: 'failed', error: String(error) })), 0),
  );
})();
