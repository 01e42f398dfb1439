// The sessions list of the History view: every kept session with its date, link, device,
// duration and readings; opening, deleting and exporting the selected one, importing a
// recording, and what the host reports about them. The host keeps the sessions; the list
// shows what its last `sessions` event said.
'use strict';

(window.workbenchModules ??= {}).createHistorySessions = function createHistorySessions({ dom, ipc, log, onOpen }) {
  const { byId, textOf, recordOf, pad2, localDate, localTime } = dom;

  // A second press of Delete within this time deletes; the first only arms it.
  const DELETE_CONFIRM_MS = 4000;
  const SKIPPED_SHOWN = 3;

  const grouped = new Intl.NumberFormat('en-US');

  let sessions = [];
  let selectedId = null;
  let deleteArmedFor = null;
  let deleteTimer = null;

  // The host writes ISO 8601 times with an offset; shown in local time.
  function timeOf(iso) {
    const ms = typeof iso === 'string' ? Date.parse(iso) : NaN;
    return Number.isFinite(ms) ? ms : null;
  }

  function dateText(ms) {
    return ms === null ? '—' : localDate(ms) + ' ' + localTime(ms);
  }

  function durationText(ms) {
    if (!(ms >= 0)) return '—';
    const s = Math.floor(ms / 1000);
    const h = Math.floor(s / 3600);
    return h + ':' + pad2(Math.floor((s % 3600) / 60)) + ':' + pad2(s % 60);
  }

  // One session as the list keeps it; null for an entry without an id.
  function entryOf(value) {
    const s = recordOf(value);
    if (s.id === null || s.id === undefined || typeof s.id === 'object') return null;
    const endedAt = s.ended_at === null || s.ended_at === undefined || s.ended_at === '' ? null : textOf(s.ended_at);
    return {
      id: s.id,
      link: s.link === undefined || s.link === null ? '' : textOf(s.link),
      device: s.device === undefined || s.device === null ? '' : textOf(s.device),
      startedAt: timeOf(s.started_at),
      endedAt: endedAt === null ? null : timeOf(endedAt),
      live: endedAt === null,
      readings: typeof s.readings === 'number' && Number.isFinite(s.readings) ? s.readings : null,
      modes: Array.isArray(s.modes) ? s.modes.map(textOf) : [],
    };
  }

  const selectedIndex = () => sessions.findIndex((s) => s.id === selectedId);
  const selected = () => sessions[selectedIndex()] || null;

  function cell(className, text) {
    const el = document.createElement('span');
    el.className = className;
    el.textContent = text;
    return el;
  }

  function renderList() {
    const list = byId('sessionList');
    byId('sessionCount').textContent = String(sessions.length);
    list.textContent = '';
    if (sessions.length === 0) {
      list.appendChild(cell('device-empty', 'No sessions kept yet: readings from a connected link start one.'));
    }
    const rows = document.createDocumentFragment();
    sessions.forEach((s, i) => {
      const row = document.createElement('div');
      row.className = s.id === selectedId ? 'session-item selected' : 'session-item';
      row.dataset.index = String(i);
      const top = row.appendChild(cell('session-line', ''));
      const date = top.appendChild(cell('session-date', dateText(s.startedAt)));
      if (s.live) date.appendChild(cell('live-tag', 'LIVE'));
      const until = s.live ? Date.now() : s.endedAt;
      top.appendChild(cell('session-duration', s.startedAt === null || until === null ? '—' : durationText(until - s.startedAt)));
      const bottom = row.appendChild(cell('session-line', ''));
      const source = [s.link.toUpperCase(), s.device].filter(Boolean).join(' · ');
      const device = bottom.appendChild(cell('session-device', source || '—'));
      device.title = source;
      bottom.appendChild(cell('session-readings', s.readings === null ? '—' : grouped.format(s.readings) + (s.readings === 1 ? ' reading' : ' readings')));
      rows.appendChild(row);
    });
    list.appendChild(rows);
    renderButtons();
  }

  function renderButtons() {
    const none = selected() === null;
    byId('btnSessionOpen').disabled = none;
    byId('btnSessionExport').disabled = none;
    const del = byId('btnSessionDelete');
    del.disabled = none;
    const armed = !none && deleteArmedFor === selectedId;
    del.classList.toggle('confirming', armed);
    del.textContent = armed ? 'Confirm Delete' : 'Delete';
  }

  function disarmDelete() {
    if (deleteTimer !== null) clearTimeout(deleteTimer);
    deleteTimer = null;
    deleteArmedFor = null;
  }

  function selectSession(index) {
    const s = sessions[index];
    if (!s) return;
    if (s.id !== deleteArmedFor) disarmDelete();
    selectedId = s.id;
    const rows = byId('sessionList').querySelectorAll('.session-item');
    rows.forEach((row, i) => row.classList.toggle('selected', i === index));
    rows[index]?.scrollIntoView?.({ block: 'nearest' });
    renderButtons();
  }

  function rowIndex(event) {
    const row = event.target instanceof Element ? event.target.closest('.session-item') : null;
    const index = row ? Number(row.dataset.index) : -1;
    return Number.isInteger(index) && index < sessions.length ? index : -1;
  }

  function onListClick(event) {
    const index = rowIndex(event);
    if (index >= 0) selectSession(index);
  }

  function onListDoubleClick(event) {
    const index = rowIndex(event);
    if (index < 0) return;
    selectSession(index);
    openSelected();
  }

  function onListKeyDown(event) {
    if (sessions.length === 0) return;
    const at = selectedIndex();
    const moves = { ArrowDown: at + 1, ArrowUp: at < 0 ? 0 : at - 1, Home: 0, End: sessions.length - 1 };
    if (event.key in moves) {
      event.preventDefault();
      selectSession(Math.max(0, Math.min(sessions.length - 1, moves[event.key])));
    } else if (event.key === 'Enter' && at >= 0) {
      event.preventDefault();
      openSelected();
    }
  }

  function openSelected() {
    const s = selected();
    if (s) onOpen(s);
  }

  // The host asks where to save with its dialog.
  function exportSelected() {
    const s = selected();
    if (s) ipc.send('export_session', { id: s.id });
  }

  function deleteSelected() {
    const s = selected();
    if (!s) return;
    if (deleteArmedFor !== s.id) {
      disarmDelete();
      deleteArmedFor = s.id;
      deleteTimer = setTimeout(() => {
        disarmDelete();
        renderButtons();
      }, DELETE_CONFIRM_MS);
      renderButtons();
      return;
    }
    disarmDelete();
    renderButtons();
    ipc.send('delete_session', { id: s.id });
  }

  // The host asks which file with its dialog.
  function importRecording() {
    ipc.send('import_recording');
  }

  // While a live session is listed, its readings and duration follow the readings that come,
  // asked again at most this often rather than per reading.
  const LIVE_LIST_MS = 1000;
  let listedAt = -Infinity;
  let listTimer = null;

  function refresh() {
    listedAt = performance.now();
    ipc.send('list_sessions');
  }

  function readingsArrived() {
    if (!shown || listTimer !== null || !sessions.some((s) => s.live)) return;
    listTimer = setTimeout(
      () => {
        listTimer = null;
        refreshIfShown();
      },
      Math.max(0, listedAt + LIVE_LIST_MS - performance.now()),
    );
  }

  function note(text, isError) {
    const el = byId('historyNote');
    el.textContent = text;
    el.title = text;
    el.classList.toggle('error', isError);
  }

  function onSessions(payload) {
    sessions = (Array.isArray(payload) ? payload : []).map(entryOf).filter((s) => s !== null);
    if (selectedIndex() < 0) selectedId = null;
    if (deleteArmedFor !== null && !sessions.some((s) => s.id === deleteArmedFor)) disarmDelete();
    renderList();
  }

  // The list changes with the sessions the host starts and ends; it asks again only while shown.
  let shown = false;
  function setShown(on) {
    shown = on;
    if (on) refresh();
    if (!on && listTimer !== null) {
      clearTimeout(listTimer);
      listTimer = null;
    }
  }
  const refreshIfShown = () => {
    if (shown) refresh();
  };

  function onExportDone(payload) {
    const info = recordOf(payload);
    const text = 'Exported ' + countText(info.rows, 'row') + ' to ' + textOf(info.path);
    log.append('SYS', text);
    note(text, false);
  }

  function onChartSaved(payload) {
    const text = 'Chart image saved to ' + textOf(recordOf(payload).path);
    log.append('SYS', text);
    note(text, false);
  }

  function onSessionImported(payload) {
    const info = recordOf(payload);
    const skipped = Array.isArray(info.skipped) ? info.skipped : [];
    let text = 'Imported ' + countText(info.rows, 'row') + ' as session ' + textOf(info.id);
    if (skipped.length > 0) {
      const lines = skipped.slice(0, SKIPPED_SHOWN).map((s) => 'line ' + textOf(recordOf(s).line) + ': ' + textOf(recordOf(s).reason));
      text += '; skipped ' + lines.join('; ') + (skipped.length > SKIPPED_SHOWN ? '; …' : '');
    }
    log.append('SYS', text);
    note(text, skipped.length > 0);
    if (info.id !== undefined && info.id !== null && typeof info.id !== 'object') selectedId = info.id;
    refresh();
  }

  function onError(payload) {
    const text = textOf(payload);
    log.append('ERR', text);
    note(text, true);
  }

  function countText(value, word) {
    const n = typeof value === 'number' && Number.isFinite(value) ? grouped.format(value) : textOf(value);
    return n + ' ' + word + (value === 1 ? '' : 's');
  }

  // A session by its id, as the last list gave it.
  const sessionById = (id) => sessions.find((s) => s.id === id) || null;
  // The newest session still being written, on `link` if one is.
  function liveSession(link) {
    const live = sessions.filter((s) => s.live);
    return live.find((s) => s.link.toLowerCase().startsWith(link)) || live[0] || null;
  }

  const events = Object.freeze({
    sessions: onSessions,
    session_started: refreshIfShown,
    session_ended: refreshIfShown,
    export_done: onExportDone,
    export_error: onError,
    chart_saved: onChartSaved,
    session_imported: onSessionImported,
    import_error: onError,
  });

  const snapshot = () => ({ sessions: sessions.map((s) => s.id), selectedSession: selectedId, deleteArmed: deleteArmedFor !== null });

  return Object.freeze({
    events,
    setShown,
    refresh,
    readingsArrived,
    note,
    sessionById,
    liveSession,
    onListClick,
    onListDoubleClick,
    onListKeyDown,
    openSelected,
    exportSelected,
    deleteSelected,
    importRecording,
    reportError: onError,
    snapshot,
  });
};
