// The History view's questions to the host: one history_query in flight at a time, the
// newest view waiting behind it (a view asked for while another is pending replaces it), and
// while the view follows the live end, at most a few questions a second however fast
// readings arrive.
'use strict';

(window.workbenchModules ??= {}).createHistoryQuery = function createHistoryQuery({ ipc, now = () => performance.now() }) {
  const MAX_POINTS = 4000;
  // A question the host never answered (it lost the event, or has no store) no longer holds
  // the slot after this long.
  const UNANSWERED_MS = 5000;
  const LIVE_INTERVAL_MS = 250;

  let inFlight = null;
  let inFlightSince = 0;
  let waiting = null;
  let lastLiveAt = -Infinity;
  let liveTimer = null;
  let liveView = null;

  function commandOf({ session, mode, fromMs, toMs, points }) {
    const command = {
      mode,
      from_ms: Math.round(fromMs),
      to_ms: Math.round(toMs),
      points: Math.max(1, Math.min(MAX_POINTS, Math.round(points))),
    };
    if (session !== null && session !== undefined) command.session = session;
    return command;
  }

  function send(view) {
    inFlight = commandOf(view);
    inFlightSince = now();
    ipc.send('history_query', inFlight);
  }

  // Asks for `view` ({ session (null: the live session), mode, fromMs, toMs, points }).
  function ask(view) {
    if (inFlight !== null && now() - inFlightSince < UNANSWERED_MS) {
      waiting = view;
      return;
    }
    waiting = null;
    send(view);
  }

  // An answer (a history or history_error event) frees the slot for the view waiting. The
  // answer is still drawn: while a drag pans on, some view is always waiting, and the chart
  // shows each answer in the view's own time span until the newest one comes.
  function answered() {
    inFlight = null;
    if (waiting === null) return;
    const next = waiting;
    waiting = null;
    send(next);
  }

  // While following, readings ask again at most every LIVE_INTERVAL_MS; `viewNow` gives the
  // view as it stands when the question leaves.
  function readingsArrived(viewNow) {
    liveView = viewNow;
    if (liveTimer !== null) return;
    const due = lastLiveAt + LIVE_INTERVAL_MS - now();
    if (due <= 0) {
      askLive();
    } else {
      liveTimer = setTimeout(askLive, due);
    }
  }

  function askLive() {
    liveTimer = null;
    lastLiveAt = now();
    const view = liveView();
    if (view !== null) ask(view);
  }

  function cancelLive() {
    if (liveTimer !== null) clearTimeout(liveTimer);
    liveTimer = null;
  }

  const pending = () => ({ inFlight: inFlight === null ? null : { ...inFlight }, waiting: waiting !== null });

  return Object.freeze({ ask, answered, readingsArrived, cancelLive, pending, MAX_POINTS });
};
