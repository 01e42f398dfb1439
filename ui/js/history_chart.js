// The History view's chart: one mode's readings over clock time in uPlot, the mean as a line
// and, where a pixel column holds many readings, their least and greatest as a band; a
// crosshair with the time and the value under the pointer. The wheel, a drag and the pointer's
// place go to the view, which owns the span shown; the chart draws what it is given.
'use strict';

(window.workbenchModules ??= {}).createHistoryChart = function createHistoryChart({ dom, frames, onZoom, onPan }) {
  const { byId, setText, localDate, localTime } = dom;

  const WELL_BG = '#191919';
  const LINE = '#60cdff';
  const BAND = 'rgba(96, 205, 255, 0.22)';
  const AXIS_TEXT = 'rgba(255, 255, 255, 0.54)';
  const GRID = 'rgba(255, 255, 255, 0.06)';
  // One notch of a mouse wheel (100 px of delta) zooms by this much.
  const WHEEL_NOTCH_FACTOR = 1.25;

  const figure = new Intl.NumberFormat('en-US', { maximumSignificantDigits: 6 });
  const grouped = new Intl.NumberFormat('en-US');

  let plot = null;
  let unit = '';
  // The rows shown, as columns that are refilled for each answer rather than made anew.
  const columns = { times: [], means: [], mins: [], maxs: [], counts: [] };
  const span = { fromMs: 0, toMs: 1 };
  let dragX = null;

  function uiFont() {
    const font = getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim();
    return font || 'system-ui, sans-serif';
  }

  // Local time of day with milliseconds, and the date where the span covers more than a day.
  function timeText(ms) {
    const time = localTime(ms, true);
    return span.toMs - span.fromMs < 86400000 ? time : localDate(ms) + ' ' + time;
  }

  function valueText(v) {
    return figure.format(v) + (unit ? ' ' + unit : '');
  }

  // The crosshair's caption: the time under the pointer, and the nearest point's value (with
  // its range and count where the point stands for many readings).
  function showCursor(u) {
    const left = u.cursor.left;
    const idx = u.cursor.idx;
    if (!(left >= 0) || idx === null || idx === undefined || idx >= columns.times.length) {
      setText('historyCursorText', '');
      return;
    }
    let text = timeText(u.posToVal(left, 'x')) + ' · ' + valueText(columns.means[idx]);
    const count = columns.counts[idx];
    if (count > 1) {
      text += ' (' + figure.format(columns.mins[idx]) + ' … ' + figure.format(columns.maxs[idx]) + ', ' + grouped.format(count) + ' readings)';
    }
    setText('historyCursorText', text);
  }

  // Tick labels in the 24-hour clock the consoles use, as fine as the ticks' step needs; a
  // tick at midnight, or a step of days, shows the date.
  function tickTexts(u, splits, axisIdx, space, step) {
    return splits.map((ms) => {
      const time = localTime(ms, true);
      if (step >= 86400000 || time === '00:00:00.000') return localDate(ms);
      if (step >= 60000) return time.slice(0, 5);
      return step >= 1000 ? time.slice(0, 8) : time;
    });
  }

  function axis(font) {
    return {
      stroke: AXIS_TEXT,
      font: '11px ' + font,
      grid: { stroke: GRID, width: 1 },
      ticks: { stroke: GRID, width: 1 },
    };
  }

  function create(well) {
    const font = uiFont();
    const options = {
      width: Math.max(1, well.clientWidth),
      height: Math.max(1, well.clientHeight),
      ms: 1,
      legend: { show: false },
      // The view pans and zooms; uPlot's own drag selection and double-click reset would
      // set a span the view does not know.
      cursor: {
        drag: { x: false, y: false, setScale: false },
        bind: { dblclick: () => null },
        points: { show: false },
      },
      scales: { x: { time: true, auto: false }, y: { auto: true } },
      series: [
        {},
        { label: 'mean', stroke: LINE, width: 1.5, spanGaps: true, points: { size: 4, fill: LINE } },
        { label: 'min', points: { show: false } },
        { label: 'max', points: { show: false } },
      ],
      bands: [{ series: [3, 2], fill: BAND }],
      axes: [{ ...axis(font), values: tickTexts }, { ...axis(font), size: 64 }],
      hooks: { setCursor: [showCursor] },
    };
    plot = new window.uPlot(options, [columns.times, columns.means, columns.mins, columns.maxs], byId('historyChart'));
    plot.setScale('x', { min: span.fromMs, max: span.toMs });
    bindPointer(plot.over);
  }

  // Time at a point of the plot area, in CSS pixels from its left edge.
  function timeAt(x) {
    return plot.posToVal(x, 'x');
  }

  function msPerPixel() {
    const width = plot ? plot.over.clientWidth : 0;
    return width > 0 ? (span.toMs - span.fromMs) / width : 0;
  }

  function bindPointer(over) {
    over.addEventListener(
      'wheel',
      (event) => {
        event.preventDefault();
        const lines = event.deltaMode === 1 ? 33 : event.deltaMode === 2 ? 400 : 1;
        const factor = Math.pow(WHEEL_NOTCH_FACTOR, (event.deltaY * lines) / 100);
        if (!(factor > 0) || factor === 1) return;
        onZoom(factor, timeAt(event.clientX - over.getBoundingClientRect().left));
      },
      { passive: false },
    );
    over.addEventListener('mousedown', (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      byId('historyWell').focus({ preventScroll: true });
      dragX = event.clientX;
      over.classList.add('panning');
    });
    window.addEventListener('mousemove', (event) => {
      if (dragX === null) return;
      const dx = event.clientX - dragX;
      dragX = event.clientX;
      if (dx !== 0) onPan(-dx * msPerPixel());
    });
    window.addEventListener('mouseup', () => {
      if (dragX === null) return;
      dragX = null;
      over.classList.remove('panning');
    });
  }

  // Builds the chart once its well has a size (the view is shown), and follows the well's size.
  function start() {
    const well = byId('historyWell');
    if (!well || typeof ResizeObserver !== 'function') return;
    new ResizeObserver(() => frames.schedule('historyChartSize', fitWell)).observe(well);
  }

  function fitWell() {
    const well = byId('historyWell');
    const width = well.clientWidth;
    const height = well.clientHeight;
    if (!(width > 0) || !(height > 0)) return;
    if (plot === null) {
      create(well);
    } else if (plot.width !== width || plot.height !== height) {
      plot.setSize({ width, height });
    }
  }

  // The time span shown, in Unix milliseconds.
  function setSpan(fromMs, toMs) {
    span.fromMs = fromMs;
    span.toMs = toMs;
    if (plot !== null) plot.setScale('x', { min: fromMs, max: toMs });
  }

  // Shows `rows` ([t_ms, min, max, mean, count], checked by the view) in `valueUnit`.
  function show(rows, valueUnit) {
    unit = valueUnit;
    const n = rows.length;
    for (const column of Object.values(columns)) column.length = n;
    for (let i = 0; i < n; i++) {
      const row = rows[i];
      columns.times[i] = row[0];
      columns.mins[i] = row[1];
      columns.maxs[i] = row[2];
      columns.means[i] = row[3];
      columns.counts[i] = row[4];
    }
    if (plot === null) return;
    plot.batch(() => {
      plot.setData([columns.times, columns.means, columns.mins, columns.maxs]);
      plot.setScale('x', { min: span.fromMs, max: span.toMs });
    });
    if (plot.cursor.left >= 0) showCursor(plot);
  }

  // The device pixels across the plot area: as many points as the chart can show apart.
  function pixelWidth() {
    const width = plot ? plot.over.clientWidth : byId('historyWell')?.clientWidth || 0;
    return Math.max(1, Math.round(width * (window.devicePixelRatio || 1)));
  }

  // The time under the pointer while it is over the plot, else null.
  function pointerTime() {
    return plot !== null && plot.cursor.left >= 0 ? timeAt(plot.cursor.left) : null;
  }

  // The chart as a PNG image (data URL) on the well's background, its device pixels scaled by
  // `ratio`, or null before it is drawn.
  function pngDataUrl(ratio = 1) {
    if (plot === null) return null;
    const source = plot.ctx.canvas;
    const out = document.createElement('canvas');
    out.width = Math.max(1, Math.round(source.width * ratio));
    out.height = Math.max(1, Math.round(source.height * ratio));
    const ctx = out.getContext('2d');
    ctx.fillStyle = WELL_BG;
    ctx.fillRect(0, 0, out.width, out.height);
    ctx.drawImage(source, 0, 0, out.width, out.height);
    return out.toDataURL('image/png');
  }

  return Object.freeze({ start, setSpan, show, pixelWidth, pointerTime, pngDataUrl, fitWell });
};
