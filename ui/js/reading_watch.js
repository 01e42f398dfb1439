// Whether the meter shows live readings: once the link that feeds it ends, or sends no reading
// for 5 s while it is up, the readout, needle and telemetry are dimmed and marked "no signal"
// until the next reading. The sources are "ble" and "uart".
'use strict';

(window.workbenchModules ??= {}).createReadingWatch = function createSignalWatch({ frames, dom }) {
  const { byId } = dom;

  const QUIET_MS = 5000;

  // The source whose readings the meter waits for (null: none is up), when it last sent one
  // or came up, and whether the signal is lost.
  let watched = null;
  let lastHeard = 0;
  let lost = false;
  let shownLost = false;
  // One timer at a time: it looks when the quiet time would run out and sets itself again
  // for what is left, so a stream of readings costs a clock reading each and no timer.
  let timer = null;

  function render() {
    if (shownLost === lost) return;
    shownLost = lost;
    const layer = byId('instrumentLayer');
    if (layer) layer.classList.toggle('no-signal', lost);
  }

  function setLost(value) {
    if (lost === value) return;
    lost = value;
    frames.schedule('signal', render);
  }

  function checkQuiet() {
    timer = null;
    if (watched === null || lost) return;
    const left = lastHeard + QUIET_MS - performance.now();
    if (left <= 0) {
      setLost(true);
    } else {
      timer = setTimeout(checkQuiet, left);
    }
  }

  function watch(source) {
    watched = source;
    lastHeard = performance.now();
    if (timer === null) timer = setTimeout(checkQuiet, QUIET_MS);
  }

  // A reading from `source` reached the meter.
  function reading(source) {
    watch(source);
    setLost(false);
  }

  // `source` came up and its readings will feed the meter: they have 5 s to start.
  function linkUp(source) {
    watch(source);
  }

  function linkDown(source) {
    if (watched !== source) return;
    watched = null;
    setLost(true);
  }

  return Object.freeze({ reading, linkUp, linkDown, isLost: () => lost });
};
