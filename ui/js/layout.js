// Layout: the two splitters (pointer and keyboard), the console panes' least height, keeping the trend chart
// sharp when anything changes size, the widths that changing captions keep, tooltips on
// texts that do not fit, and the window's size and scale and the version in the status bar.
'use strict';

(window.workbenchModules ??= {}).createLayout = function createLayout({
  dom,
  redrawChart,
  changingCaptions = [],
  onSplittersMoved = () => {},
}) {
  const { byId, textOf, recordOf } = dom;

  const COL_SPLIT_MIN = 36;
  const COL_SPLIT_MAX = 66;
  const ROW_SPLIT_MIN = 30;
  const ROW_SPLIT_MAX = 68;

  let colSplitterDragging = false;
  let rowSplitterDragging = false;

  function clampPercent(value, low, high) {
    return Math.min(high, Math.max(low, value)).toFixed(2) + '%';
  }

  // Each splitter: the pane it sizes, the style it sets, the box the share is of, its limits
  // and the keys that shrink and grow the pane.
  const SPLITTERS = {
    colSplitter: {
      pane: 'paneLeft',
      property: 'width',
      box: 'workbenchBody',
      size: 'width',
      min: COL_SPLIT_MIN,
      max: COL_SPLIT_MAX,
      keys: { ArrowLeft: -1, ArrowRight: 1 },
    },
    rowSplitter: {
      pane: 'blePane',
      property: 'flexBasis',
      box: 'paneRight',
      size: 'height',
      min: ROW_SPLIT_MIN,
      max: ROW_SPLIT_MAX,
      keys: { ArrowUp: -1, ArrowDown: 1 },
    },
  };

  // The pane's share of its box in percent, as set or else as laid out.
  function splitterShare(id) {
    const s = SPLITTERS[id];
    const set = parseFloat(byId(s.pane).style[s.property]);
    if (Number.isFinite(set)) return set;
    const whole = byId(s.box).getBoundingClientRect()[s.size];
    return whole > 0 ? (byId(s.pane).getBoundingClientRect()[s.size] / whole) * 100 : s.min;
  }

  function showSplitterValue(id) {
    const s = SPLITTERS[id];
    const splitter = byId(id);
    const share = Math.min(s.max, Math.max(s.min, splitterShare(id)));
    splitter.setAttribute('aria-valuemin', String(s.min));
    splitter.setAttribute('aria-valuemax', String(s.max));
    splitter.setAttribute('aria-valuenow', String(Math.round(share)));
  }

  // Arrows move a splitter by 1 % of its box, with Shift by 10 %; Home and End go to its limits.
  function onSplitterKeyDown(event) {
    const id = event.currentTarget.id;
    const s = SPLITTERS[id];
    const step = s.keys[event.key];
    let share;
    if (step) share = Math.round(splitterShare(id)) + step * (event.shiftKey ? 10 : 1);
    else if (event.key === 'Home') share = s.min;
    else if (event.key === 'End') share = s.max;
    else return;
    event.preventDefault();
    byId(s.pane).style[s.property] = clampPercent(share, s.min, s.max);
    showSplitterValue(id);
    redrawChart();
  }

  function beginSplitterDrag(event, splitter, cursor, rootClass) {
    event.preventDefault();
    colSplitterDragging = splitter.id === 'colSplitter';
    rowSplitterDragging = !colSplitterDragging;
    splitter.classList.add('dragging');
    document.body.style.cursor = cursor;
    document.documentElement.classList.add(rootClass);
  }

  function onSplitterMouseMove(event) {
    if (colSplitterDragging) {
      const box = byId('workbenchBody').getBoundingClientRect();
      if (box.width > 0) {
        const percent = ((event.clientX - box.left) / box.width) * 100;
        byId('paneLeft').style.width = clampPercent(percent, COL_SPLIT_MIN, COL_SPLIT_MAX);
        redrawChart();
      }
    } else if (rowSplitterDragging) {
      const box = byId('paneRight').getBoundingClientRect();
      if (box.height > 0) {
        const percent = ((event.clientY - box.top) / box.height) * 100;
        // The basis, not the height: a set height would let the layer shrink below its controls.
        byId('blePane').style.flexBasis = clampPercent(percent, ROW_SPLIT_MIN, ROW_SPLIT_MAX);
      }
    }
  }

  function endSplitterDrag() {
    if (!colSplitterDragging && !rowSplitterDragging) return;
    colSplitterDragging = false;
    rowSplitterDragging = false;
    for (const id of ['colSplitter', 'rowSplitter']) {
      byId(id).classList.remove('dragging');
      showSplitterValue(id);
    }
    document.body.style.cursor = '';
    document.documentElement.classList.remove('drag-col', 'drag-row');
    redrawChart();
    onSplittersMoved();
  }

  // The splitters' places in percent of their panes, as the settings keep them; a pane not
  // moved yet has none.
  function splitters() {
    const place = (style) => (style.endsWith('%') ? Number(style.slice(0, -1)) : undefined);
    const col = place(byId('paneLeft').style.width);
    const row = place(byId('blePane').style.flexBasis);
    return { ...(col === undefined ? {} : { col }), ...(row === undefined ? {} : { row }) };
  }

  // Puts back places that are numbers; others leave their splitter alone.
  function setSplitters({ col, row }) {
    const isPercent = (v) => typeof v === 'number' && Number.isFinite(v);
    if (isPercent(col)) byId('paneLeft').style.width = clampPercent(col, COL_SPLIT_MIN, COL_SPLIT_MAX);
    if (isPercent(row)) byId('blePane').style.flexBasis = clampPercent(row, ROW_SPLIT_MIN, ROW_SPLIT_MAX);
    redrawChart();
  }

  function initDesktopSplitters() {
    const col = byId('colSplitter');
    const row = byId('rowSplitter');
    col.addEventListener('mousedown', (e) => beginSplitterDrag(e, col, 'col-resize', 'drag-col'));
    row.addEventListener('mousedown', (e) => beginSplitterDrag(e, row, 'row-resize', 'drag-row'));
    for (const splitter of [col, row]) {
      splitter.addEventListener('keydown', onSplitterKeyDown);
      showSplitterValue(splitter.id);
    }
    window.addEventListener('mousemove', onSplitterMouseMove);
    window.addEventListener('mouseup', endSplitterDrag);
    window.addEventListener('resize', redrawChart);
  }

  // The chart's well changes size with splitters, layouts and panes, not only with the window.
  function observeTrendWell() {
    if (typeof ResizeObserver !== 'function') return;
    const canvas = byId('trendCanvas');
    const well = canvas && canvas.parentElement;
    if (well) new ResizeObserver(redrawChart).observe(well);
  }

  function onWindowInfo(payload) {
    const info = recordOf(payload);
    const scale = typeof info.scale_factor === 'number' ? info.scale_factor : Number(textOf(info.scale_factor));
    const percent = (scale * 100).toFixed(0);
    byId('resText').textContent = textOf(info.win_width) + '×' + textOf(info.win_height) + ' • ' + percent + '% DPI';
    redrawChart();
  }

  // The program's build writes its version into the page; opened from ui/ it has none.
  function showVersion() {
    const version = document.querySelector('meta[name="application-version"]')?.content;
    if (!version) return;
    byId('appVersionText').textContent = 'v' + version;
    byId('appVersionText').hidden = false;
    byId('appVersionSep').hidden = false;
  }

  // A console pane is laid out apart from the window (it takes the size it is given), so it
  // states itself the least height its bars and the terminal's three rows need; the layers
  // around it give up height only down to that.
  function keepPaneMinimum(paneId) {
    const pane = byId(paneId);
    if (!pane || typeof ResizeObserver !== 'function') return;
    const measure = () => {
      const parts = Array.from(pane.children);
      if (parts.length === 0 || pane.offsetParent === null) return;
      let height = parseFloat(getComputedStyle(pane).rowGap) * (parts.length - 1) || 0;
      for (const part of parts) {
        height += part.classList.contains('log-terminal')
          ? parseFloat(getComputedStyle(part).minHeight) || 0
          : part.getBoundingClientRect().height;
      }
      const minHeight = Math.ceil(height) + 'px';
      if (pane.style.minHeight !== minHeight) pane.style.minHeight = minHeight;
    };
    const observer = new ResizeObserver(measure);
    for (const part of pane.children) observer.observe(part);
  }

  // A button whose caption changes keeps the width of its widest planned caption, so that
  // neither it nor the controls beside it move when the caption changes.
  function reserveCaptionWidth({ buttonId, captionId, captions }) {
    const button = byId(buttonId);
    const caption = byId(captionId);
    if (!button || !caption) return;
    const shown = caption.textContent;
    const classes = button.className;
    button.style.width = '';
    button.style.contain = 'none';
    let widest = 0;
    for (const { text, className } of captions) {
      caption.textContent = text;
      if (className) button.classList.add(className);
      widest = Math.max(widest, button.getBoundingClientRect().width);
      button.className = classes;
    }
    caption.textContent = shown;
    button.style.contain = '';
    button.style.width = Math.ceil(widest) + 'px';
  }

  function reserveCaptionWidths() {
    for (const entry of changingCaptions) reserveCaptionWidth(entry);
  }

  // A caption shortened for a narrow pane, or a status text cut short, shows its whole
  // text as its tooltip; a text that fits keeps the control's own tooltip.
  function titleCutTexts() {
    const shortened = Array.from(document.querySelectorAll('.caption-long'), (part) => part.parentElement);
    const pillTexts = ['bleStatusText', 'uartHeaderText'].map(byId).filter(Boolean);
    const whole = (el) => el.textContent.replace(/\s+/g, ' ').trim();
    const setTitle = (el, cut) => {
      const title = cut ? whole(el) : '';
      if (el.title !== title) el.title = title;
    };
    const update = () => {
      for (const el of shortened) {
        setTitle(el, Array.from(el.querySelectorAll('.caption-long')).some((part) => getComputedStyle(part).display === 'none'));
      }
      for (const el of pillTexts) setTitle(el, fitPillText(el));
    };
    update();
    if (typeof ResizeObserver === 'function') {
      const resized = new ResizeObserver(update);
      for (const el of [...shortened, ...pillTexts.map((el) => el.parentElement)]) resized.observe(el);
    }
    if (typeof MutationObserver === 'function') {
      const changed = new MutationObserver(update);
      for (const el of pillTexts) changed.observe(el, { childList: true, characterData: true, subtree: true });
    }
  }

  // A status pill's width is its share of the bar, never its text's: a text that does not fit
  // gives way to its short form (data-short, set with the text) where it has one, else it is
  // cut. True when the whole text is not shown.
  function fitPillText(text) {
    const pill = text.parentElement;
    let short = pill.querySelector('.pill-short');
    if (!short) {
      short = document.createElement('span');
      short.className = 'pill-short';
      short.setAttribute('aria-hidden', 'true');
      pill.appendChild(short);
    }
    pill.classList.remove('shortened');
    const fits = text.scrollWidth <= text.clientWidth;
    const form = text.dataset.short || '';
    if (!fits && form) {
      if (short.textContent !== form) short.textContent = form;
      const title = text.textContent.replace(/\s+/g, ' ').trim();
      if (short.title !== title) short.title = title;
      pill.classList.add('shortened');
    }
    return !fits;
  }

  function start() {
    reserveCaptionWidths();
    titleCutTexts();
    initDesktopSplitters();
    keepPaneMinimum('paneBleLog');
    keepPaneMinimum('paneUartConsole');
    observeTrendWell();
    showVersion();
    // Captions measured before the system's fonts were ready would be measured again.
    document.fonts?.ready.then(reserveCaptionWidths);
  }

  return Object.freeze({ start, splitters, setSplitters, events: Object.freeze({ window_info: onWindowInfo }) });
};
