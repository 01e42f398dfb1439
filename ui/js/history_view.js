// The History view: the time span it shows of which session and mode, following the live end
// unless the user zooms, pans or opens a past session; the span presets and keys; the span's
// statistics from the host's answer; and opening and closing the view over the work area.
'use strict';

(window.workbenchModules ??= {}).createHistoryView = function createHistoryView({
  dom,
  frames,
  ipc,
  log,
  createChart,
  createQuery,
  createSessions,
  shownMode,
  feedingLink,
}) {
  const { byId, setText, textOf, recordOf, finiteNumber } = dom;

  const MODES = ['resistance', 'voltage', 'current', 'capacitance'];
  const DEFAULT_SPAN_MS = 10 * 60 * 1000;
  const MIN_SPAN_MS = 1000;
  const MAX_SPAN_MS = 400 * 24 * 3600 * 1000;
  const KEY_ZOOM_FACTOR = 1.5;
  const KEY_PAN_SHARE = 0.1;
  const LIVE_SLIDE_MS = 1000;
  // Rows beyond this in one answer are not drawn: the page asks for at most 4,000.
  const MAX_ROWS = 20000;
  // The largest image the host saves, as base64 text: a larger one is said here rather than
  // sent for nothing.
  const MAX_PNG_MIB = 2;
  const MAX_PNG_BASE64 = Math.ceil((MAX_PNG_MIB * 1024 * 1024) / 3) * 4;

  const figure = new Intl.NumberFormat('en-US', { maximumSignificantDigits: 6 });
  const grouped = new Intl.NumberFormat('en-US');

  let open = false;
  // The session shown: null for the live session of the link that feeds the meter.
  let session = null;
  let mode = 'resistance';
  let live = true;
  let spanMs = DEFAULT_SPAN_MS;
  let toMs = Date.now();
  // The live session's id, as the host's last answer named it.
  let liveSessionId = null;
  let slideTimer = null;
  let unit = '';

  const query = createQuery({ ipc });
  const chart = createChart({ dom, frames, onZoom: (factor, anchor) => zoom(factor, anchor), onPan: (ms) => pan(ms) });
  const sessions = createSessions({ dom, ipc, log, onOpen: openSession });

  const fromMs = () => toMs - spanMs;

  function viewForQuery() {
    return { session: session === null ? null : session.id, mode, fromMs: fromMs(), toMs, points: chart.pixelWidth() };
  }

  // Where the shown session begins and ends (the live one ends now); null where unknown.
  function bounds() {
    const s = session !== null ? session : liveSessionId !== null ? sessions.sessionById(liveSessionId) : sessions.liveSession(feedingLink());
    if (s === null || s.startedAt === null) return null;
    return { start: s.startedAt, end: session === null || s.endedAt === null ? Date.now() : s.endedAt };
  }

  // Written only when it changes: a wheel turn renders, and a write of the same value is
  // still a change for the web view to look at, in the frame that moves the chart.
  function setAttribute(el, name, value) {
    if (el.getAttribute(name) !== value) el.setAttribute(name, value);
  }

  function render() {
    const following = live && session === null;
    byId('btnHistoryLive').classList.toggle('active', following);
    setAttribute(byId('btnHistoryLive'), 'aria-pressed', String(following));
    for (const button of document.querySelectorAll('.history-span')) {
      const preset = button.dataset.span === 'all' ? null : Number(button.dataset.span);
      button.classList.toggle('active', preset === spanMs);
    }
    const select = byId('historyModeSelect');
    if (select.value !== mode) select.value = mode;
    let caption;
    if (session === null) {
      caption = live ? 'Live session · following the newest readings' : 'Live session';
    } else {
      caption = 'Session ' + textOf(session.id) + [session.link.toUpperCase(), session.device].filter(Boolean).map((t) => ' · ' + t).join('');
    }
    setText('historySessionText', caption);
    setAttribute(byId('historySessionText'), 'title', caption);
  }

  // The span shown changed: the chart moves at once and the host is asked for its readings.
  function changed() {
    chart.setSpan(fromMs(), toMs);
    render();
    if (open) query.ask(viewForQuery());
  }

  // A view of the live session that reaches the present follows it again.
  function settle() {
    if (session !== null) return;
    const now = Date.now();
    if (toMs >= now) {
      toMs = now;
      live = true;
    }
    syncSlide();
  }

  // Zooms by `factor` (above 1: out) around `anchorMs`; without an anchor, around the span's
  // middle, or its end while following, which then goes on.
  function zoom(factor, anchorMs) {
    const next = Math.min(MAX_SPAN_MS, Math.max(MIN_SPAN_MS, spanMs * factor));
    const hasAnchor = anchorMs !== null && anchorMs !== undefined && Number.isFinite(anchorMs);
    if (!hasAnchor && live && session === null) {
      spanMs = next;
      changed();
      return;
    }
    const anchor = hasAnchor ? anchorMs : toMs - spanMs / 2;
    const share = (toMs - anchor) / spanMs;
    toMs = anchor + share * next;
    spanMs = next;
    live = false;
    settle();
    changed();
  }

  function pan(deltaMs) {
    if (!Number.isFinite(deltaMs) || deltaMs === 0) return;
    toMs += deltaMs;
    live = false;
    settle();
    changed();
  }

  function goLive() {
    session = null;
    live = true;
    toMs = Date.now();
    syncSlide();
    changed();
  }

  function home() {
    const b = bounds();
    if (b === null) return;
    toMs = b.start + spanMs;
    live = false;
    settle();
    changed();
  }

  function end() {
    if (session === null) {
      goLive();
      return;
    }
    const b = bounds();
    if (b === null) return;
    toMs = b.end;
    changed();
  }

  // A preset keeps the end of the span (the present while following); "all" shows the
  // whole session.
  function setSpanPreset(preset) {
    if (preset === 'all') {
      const b = bounds();
      if (b === null) return;
      spanMs = Math.min(MAX_SPAN_MS, Math.max(MIN_SPAN_MS, b.end - b.start));
      toMs = b.start + spanMs;
    } else {
      const ms = Number(preset);
      if (!(ms > 0)) return;
      spanMs = ms;
    }
    settle();
    changed();
  }

  function setMode(value) {
    if (!MODES.includes(value)) return;
    mode = value;
    changed();
  }

  function openSession(entry) {
    if (entry.live) {
      session = null;
      if (entry.modes.length > 0 && !entry.modes.includes(mode)) mode = entry.modes[0];
      goLive();
      return;
    }
    session = entry;
    if (entry.modes.length > 0 && !entry.modes.includes(mode)) mode = entry.modes.find((m) => MODES.includes(m)) || mode;
    live = false;
    syncSlide();
    setSpanPreset('all');
  }

  // While it follows, the span slides with the clock even when no reading comes.
  function syncSlide() {
    const want = open && live && session === null;
    if (want && slideTimer === null) {
      slideTimer = setInterval(() => {
        toMs = Date.now();
        chart.setSpan(fromMs(), toMs);
      }, LIVE_SLIDE_MS);
    } else if (!want && slideTimer !== null) {
      clearInterval(slideTimer);
      slideTimer = null;
    }
    if (!want) query.cancelLive();
  }

  function setOpen(on) {
    if (on === open) return;
    open = on;
    byId('workbenchShell').classList.toggle('history-open', on);
    byId('btnHistory').classList.toggle('active', on);
    byId('btnHistory').setAttribute('aria-pressed', String(on));
    sessions.setShown(on);
    if (on) {
      if (session === null) mode = shownMode();
      if (live && session === null) toMs = Date.now();
      syncSlide();
      frames.schedule('historyChartSize', chart.fitWell);
      changed();
      byId('historyWell').focus({ preventScroll: true });
    } else {
      syncSlide();
    }
  }

  const toggle = () => setOpen(!open);
  const close = () => setOpen(false);

  // Readings of either link: while following, the host is asked again, a few times a second
  // at most, and the sessions list follows the live session's count. Nothing is done (nor
  // made) while the view is closed.
  function noteReadings(payload) {
    if (!open) return;
    const parsed = payload !== null && typeof payload === 'object' ? payload.parsed : null;
    if (!Array.isArray(parsed) || parsed.length === 0) return;
    sessions.readingsArrived();
    if (live && session === null) query.readingsArrived(liveViewNow);
  }

  function liveViewNow() {
    if (!open || !live || session !== null) return null;
    toMs = Date.now();
    chart.setSpan(fromMs(), toMs);
    return viewForQuery();
  }

  function validRows(points) {
    if (!Array.isArray(points)) return [];
    const rows = [];
    for (let i = 0; i < points.length && rows.length < MAX_ROWS; i++) {
      const p = points[i];
      if (!Array.isArray(p) || p.length < 5) continue;
      const t = finiteNumber(p[0]);
      const mean = finiteNumber(p[3]);
      if (t === null || mean === null) continue;
      const min = finiteNumber(p[1]) ?? mean;
      const max = finiteNumber(p[2]) ?? mean;
      const count = finiteNumber(p[4]) ?? 1;
      rows.push([t, min, max, mean, count]);
    }
    return rows;
  }

  function statText(value) {
    const v = finiteNumber(value);
    return v === null ? '---' : figure.format(v);
  }

  // The unit stands beside each key, so that the figure has its box's whole width.
  let unitShown = null;
  function showUnit() {
    if (unitShown === unit) return;
    unitShown = unit;
    for (const el of document.querySelectorAll('.history-stats .stat-unit')) el.textContent = unit;
  }

  function showStats(stats) {
    const s = recordOf(stats);
    showUnit();
    const count = finiteNumber(s.count);
    setText('historyStatCount', count === null ? '0' : grouped.format(count));
    const none = !(count > 0);
    setText('historyStatMin', none ? '---' : statText(s.min));
    setText('historyStatMax', none ? '---' : statText(s.max));
    setText('historyStatMean', none ? '---' : statText(s.mean));
    setText('historyStatStddev', none ? '---' : statText(s.stddev));
  }

  function showEmpty(text) {
    const el = byId('historyEmpty');
    // Written only when it changes: each write makes the web view look at the style again.
    if (el.hidden !== (text === '')) el.hidden = text === '';
    setText('historyEmpty', text);
  }

  // An answer for another mode or session than the one now shown is left out.
  function onHistory(payload) {
    query.answered();
    errorLogged = null;
    const answer = recordOf(payload);
    if (textOf(answer.mode) !== mode) return;
    if (session !== null && answer.session !== session.id) return;
    if (session === null && answer.session !== undefined && answer.session !== null && typeof answer.session !== 'object') {
      liveSessionId = answer.session;
    }
    unit = answer.unit === undefined || answer.unit === null ? '' : textOf(answer.unit);
    const rows = validRows(answer.points);
    const bucket = finiteNumber(answer.bucket_ms);
    // The chart gets a frame of its own, ahead of a terminal's flood refresh, and the texts
    // beside it (the bucket's width, the statistics) come two frames after the chart's: the
    // web view paints one changed region cheaply, but text changed in the frame after the
    // chart's, which also runs the work that waited for it, held the chart's paint back by
    // 20–40 ms while a stream ran.
    const showTexts = () => {
      setText('historyBucketText', bucket === null ? '' : bucket > 0 ? 'each point: ' + bucketText(bucket) : 'each reading');
      showStats(answer.stats);
    };
    frames.scheduleSolo(
      'historyChart',
      () => {
        chart.show(rows, unit);
        showEmpty(rows.length === 0 ? 'No readings of this mode in the span shown' : '');
        frames.schedule('historyTextsSoon', () => frames.schedule('historyTexts', showTexts));
      },
      { first: true },
    );
  }

  function bucketText(ms) {
    if (ms < 1000) return figure.format(ms) + ' ms';
    if (ms < 120000) return figure.format(ms / 1000) + ' s';
    if (ms < 7200000) return figure.format(ms / 60000) + ' min';
    return figure.format(ms / 3600000) + ' h';
  }

  // A store's fault (a database that cannot be opened, a full disk, an old session removed
  // for room) is the BLE log's too, once while it says the same; a removed session is news,
  // not a failure. An answer that there is nothing to show (no session yet, or not that one)
  // is the chart's alone.
  const NOTHING_TO_SHOW = /^No (history yet|session \d+$)/;
  let errorLogged = null;
  function onHistoryError(payload) {
    query.answered();
    const text = textOf(payload);
    showEmpty(text);
    if (NOTHING_TO_SHOW.test(text)) return;
    const removed = /\bremoved\b/i.test(text);
    sessions.note(text, !removed);
    if (text === errorLogged) return;
    errorLogged = text;
    log.append(removed ? 'SYS' : 'ERR', text);
  }

  // The keys of the chart: + and − zoom around the pointer (or the span's end while
  // following), the arrows pan, Home and End jump to the session's start and end.
  function onKeyDown(event) {
    if (!open || event.ctrlKey || event.metaKey || event.altKey) return false;
    const target = event.target;
    if (target instanceof Element && target.closest('input, select, textarea, .listview-shell')) return false;
    const key = event.key;
    if (key === '+' || key === '=') zoom(1 / KEY_ZOOM_FACTOR, chart.pointerTime());
    else if (key === '-' || key === '_' || key === '−') zoom(KEY_ZOOM_FACTOR, chart.pointerTime());
    else if (key === 'ArrowLeft') pan(-spanMs * KEY_PAN_SHARE);
    else if (key === 'ArrowRight') pan(spanMs * KEY_PAN_SHARE);
    else if (key === 'Home') home();
    else if (key === 'End') end();
    else return false;
    event.preventDefault();
    return true;
  }

  // The chart as it is shown, saved by the host: the page cannot write files, and the view's
  // policy lets no download through. Without a path the host asks where with its dialog.
  // A chart of many pixels whose image outgrows what the host takes (a noisy band on a large
  // screen at scale 2) is saved at its CSS pixels, then at half of them.
  function exportPng() {
    const dpr = window.devicePixelRatio || 1;
    for (const ratio of [1, 1 / dpr, 1 / (2 * dpr)]) {
      const url = chart.pngDataUrl(ratio);
      if (url === null) return;
      const png = url.slice(url.indexOf(',') + 1);
      if (png.length <= MAX_PNG_BASE64) {
        ipc.send('save_chart_image', { png });
        return;
      }
    }
    sessions.reportError('Chart image not saved: larger than ' + MAX_PNG_MIB + ' MiB');
  }

  function start() {
    chart.start();
    render();
    showStats(null);
    showEmpty('Waiting for the first answer');
  }

  const events = Object.freeze({ ...sessions.events, history: onHistory, history_error: onHistoryError });

  const snapshot = () => ({
    open,
    live,
    session: session === null ? null : session.id,
    mode,
    fromMs: fromMs(),
    toMs,
    spanMs,
    ...query.pending(),
    ...sessions.snapshot(),
  });

  return Object.freeze({
    start,
    events,
    toggle,
    close,
    isOpen: () => open,
    noteReadings,
    onKeyDown,
    goLive,
    setSpanPreset,
    setMode,
    zoomIn: () => zoom(1 / KEY_ZOOM_FACTOR, null),
    zoomOut: () => zoom(KEY_ZOOM_FACTOR, null),
    exportPng,
    sessions,
    snapshot,
  });
};
