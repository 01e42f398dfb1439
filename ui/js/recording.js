// Keeping what was measured: the Record button with its row count and elapsed time, the
// Capture button, and the names of the files being written in the status bar. The host
// writes the files; the page asks it to start and stop and shows what its events report.
'use strict';

(window.workbenchModules ??= {}).createRecording = function createRecording({ dom, frames, ipc, log }) {
  const { byId, setText, textOf, recordOf } = dom;

  const RECORD_TITLE = 'Record every reading to a CSV file';
  const RECORD_STOP_TITLE = 'Stop recording and close the CSV file';
  const CAPTURE_TITLE = 'Capture every row of both consoles to a text file';
  const CAPTURE_STOP_TITLE = 'Stop capturing and close the text file';

  const grouped = new Intl.NumberFormat('en-US');

  // The files being written, as the host named them; null while none is.
  let recordingPath = null;
  let capturePath = null;
  // Readings received since the recording started, and the whole seconds it has run.
  let rows = 0;
  let seconds = 0;
  let startedAt = 0;
  let tickTimer = null;

  // The host may run on either kind of system, so either separator ends a folder.
  function baseName(path) {
    const parts = path.split(/[/\\]/);
    for (let i = parts.length - 1; i >= 0; i--) if (parts[i] !== '') return parts[i];
    return path;
  }

  // At most six characters, so the button keeps its width: a fast stream passes 100,000
  // rows within seconds, and then only the leading digits still tell anything.
  function rowsText(n) {
    if (n < 1e5) return grouped.format(n);
    if (n < 1e6) return (Math.floor(n / 100) / 10).toFixed(1) + 'k';
    if (n < 1e7) return (Math.floor(n / 1e4) / 100).toFixed(2) + 'M';
    if (n < 1e8) return (Math.floor(n / 1e5) / 10).toFixed(1) + 'M';
    return Math.floor(n / 1e6) + 'M';
  }

  function elapsedText(s) {
    const pad = (n) => (n < 10 ? '0' + n : String(n));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return (h > 0 ? h + ':' + pad(m) : String(m)) + ':' + pad(s % 60);
  }

  function renderRecordButton() {
    const button = byId('btnRecord');
    const on = recordingPath !== null;
    button.classList.toggle('recording', on);
    button.title = on ? RECORD_STOP_TITLE : RECORD_TITLE;
    const count = rowsText(rows) + (rows === 1 ? ' row' : ' rows');
    setText('recordText', on ? 'Stop · ' + count + ' · ' + elapsedText(seconds) : 'Record');
  }

  function renderCaptureButton() {
    const button = byId('btnCapture');
    const on = capturePath !== null;
    button.classList.toggle('capturing', on);
    button.title = on ? CAPTURE_STOP_TITLE : CAPTURE_TITLE;
    setText('captureText', on ? 'Stop Capture' : 'Capture');
  }

  // The name alone fits the status bar; the tooltip holds the whole path.
  function renderFileStatus(id, separatorId, label, path) {
    const el = byId(id);
    const on = path !== null;
    el.hidden = !on;
    byId(separatorId).hidden = !on;
    el.textContent = on ? label + ' ' + baseName(path) : '';
    el.title = on ? path : '';
  }

  // The time shown follows the clock, not the number of ticks, so a late timer never
  // makes it fall behind.
  function tick() {
    const elapsed = performance.now() - startedAt;
    seconds = Math.floor(elapsed / 1000);
    frames.schedule('recording', renderRecordButton);
    tickTimer = setTimeout(tick, 1000 - (elapsed % 1000));
  }

  function stopTicking() {
    if (tickTimer !== null) clearTimeout(tickTimer);
    tickTimer = null;
  }

  // Every reading of a frame is a row, whatever the meter makes of it.
  function countReadings(payload) {
    if (recordingPath === null) return;
    const parsed = recordOf(payload).parsed;
    if (!Array.isArray(parsed) || parsed.length === 0) return;
    rows += parsed.length;
    frames.schedule('recording', renderRecordButton);
  }

  // "1 row", "1,234 rows": the count the host reports for the closed file.
  function countOf(value, one, many) {
    const number = typeof value === 'number' && Number.isFinite(value) ? grouped.format(value) : textOf(value);
    return number + ' ' + (value === 1 ? one : many);
  }

  // A second start without a stop between them begins a new file: its own count and time.
  function onRecordingStarted(payload) {
    recordingPath = textOf(recordOf(payload).path);
    rows = 0;
    startedAt = performance.now();
    stopTicking();
    tick();
    renderRecordButton();
    renderFileStatus('footerRecText', 'footerRecSep', 'REC', recordingPath);
    log.append('SYS', 'Recording readings to ' + recordingPath);
  }

  function onRecordingStopped(payload) {
    const info = recordOf(payload);
    recordingPath = null;
    stopTicking();
    renderRecordButton();
    renderFileStatus('footerRecText', 'footerRecSep', 'REC', null);
    log.append('SYS', 'Recorded ' + countOf(info.rows, 'row', 'rows') + ' to ' + textOf(info.path));
  }

  function onCaptureStarted(payload) {
    capturePath = textOf(recordOf(payload).path);
    renderCaptureButton();
    renderFileStatus('footerCapText', 'footerCapSep', 'CAP', capturePath);
    log.append('SYS', 'Capturing console traffic to ' + capturePath);
  }

  function onCaptureStopped(payload) {
    const info = recordOf(payload);
    capturePath = null;
    renderCaptureButton();
    renderFileStatus('footerCapText', 'footerCapSep', 'CAP', null);
    log.append('SYS', 'Captured ' + countOf(info.rows, 'line', 'lines') + ' to ' + textOf(info.path));
  }

  // The host ends the file and reports it stopped next; the error says why.
  function onError(payload) {
    log.append('ERR', textOf(payload));
  }

  // The buttons change only when the host reports the file started or stopped; a
  // cancelled save dialog reports nothing.
  function toggleRecording() {
    ipc.send(recordingPath === null ? 'start_recording' : 'stop_recording');
  }

  function toggleCapture() {
    ipc.send(capturePath === null ? 'start_capture' : 'stop_capture');
  }

  const events = Object.freeze({
    recording_started: onRecordingStarted,
    recording_stopped: onRecordingStopped,
    recording_error: onError,
    capture_started: onCaptureStarted,
    capture_stopped: onCaptureStopped,
    capture_error: onError,
  });

  // The Record button's captions at their widest, each with the class it is shown with.
  const plannedCaptions = () => [
    { text: 'Record' },
    { text: 'Stop · ' + rowsText(99999) + ' rows · ' + elapsedText(99 * 3600 + 59 * 60 + 59), className: 'recording' },
  ];

  return Object.freeze({ events, countReadings, toggleRecording, toggleCapture, plannedCaptions });
};
