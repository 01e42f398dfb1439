// The two consoles' rows. Rows are kept as data the moment they are logged and
// drawn once per animation frame into row elements that are reused. A flood of rows
// far beyond reading speed reaches the terminal every so often, and only as many of
// the newest rows as the terminal can show; once the flood stops, the terminal holds
// exactly the newest rows up to its cap.

// Rows logged between two refreshes from which on nobody can read them one by one.
const LOG_FLOOD_ROWS = 100;
// How often a terminal is refreshed while such a flood lasts.
const LOG_FLOOD_REFRESH_MS = 100;
// No row is lower than this (one line of the terminal font and the row's padding).
const LOG_ROW_MIN_HEIGHT_PX = 16;

function logDirectionClass(direction) {
  if (direction === 'RX') return 'rx';
  if (direction === 'TX') return 'tx';
  if (direction === 'ERR') return 'err';
  return 'sys';
}

function logTwoDigits(n) {
  return n < 10 ? '0' + n : String(n);
}

// Rows without a native timestamp carry the local wall-clock time.
function logClockText() {
  const now = new Date();
  return logTwoDigits(now.getHours()) + ':' + logTwoDigits(now.getMinutes()) + ':' + logTwoDigits(now.getSeconds());
}

function logTextSpan(className) {
  const span = document.createElement('span');
  span.className = className;
  span.appendChild(document.createTextNode(''));
  return span;
}

// One row element: time, direction and message spans, each holding one text node.
function createLogRowElement() {
  const row = document.createElement('div');
  row.className = 'log-entry';
  row.appendChild(logTextSpan('log-time'));
  row.appendChild(logTextSpan('log-dir sys'));
  row.appendChild(logTextSpan('log-msg'));
  return row;
}

function setLogNodeText(node, text) {
  if (node.data !== text) node.data = text;
}

// Writes one row's data into a row element; texts go in as text nodes, never as markup.
function fillLogRowElement(row, data) {
  const time = row.firstChild;
  const dir = time.nextSibling;
  const msg = dir.nextSibling;
  setLogNodeText(time.firstChild, '[' + data.time + ']');
  const dirClass = 'log-dir ' + logDirectionClass(data.direction);
  if (dir.className !== dirClass) dir.className = dirClass;
  setLogNodeText(dir.firstChild, data.direction);
  setLogNodeText(msg.firstChild, data.message);
  let hex = msg.firstChild.nextSibling;
  if (data.hex === null) {
    if (hex) hex.remove();
    return;
  }
  if (!hex) hex = msg.appendChild(logTextSpan('log-hex'));
  setLogNodeText(hex.firstChild, '[' + data.hex + ']');
}

class LogView {
  // `followEnd` tells at refresh time whether the terminal scrolls to its end; `onRefresh`
  // writes what belongs with the rows (counters, badges) in the same frame.
  constructor(elementId, cap, followEnd, onRefresh) {
    this.elementId = elementId;
    this.cap = cap;
    this.followEnd = followEnd;
    this.onRefresh = onRefresh;
    // The newest rows, oldest first from `next`, in a ring of `cap` slots; `size` are in use.
    this.ring = new Array(cap);
    this.next = 0;
    this.size = 0;
    // Rows logged since the last refresh, also those the ring has already overwritten.
    this.pending = 0;
    this.pendingSeen = -1;
    this.lastRefresh = -Infinity;
    this.flooding = false;
    this.soloRequested = false;
    // The terminal shows only the newest rows of a flood, not every row above them.
    this.gapped = false;
    this.frameKey = 'log:' + elementId;
    this.refreshJob = () => this.refresh();
  }

  // `message` and `hex` are outside text; `hex` is null when the row shows none.
  append(direction, message, timestamp, hex) {
    this.ring[this.next] = {
      time: timestamp === undefined || timestamp === null ? logClockText() : textOf(timestamp),
      direction: textOf(direction),
      message: textOf(message),
      hex: hex === null || hex === undefined ? null : textOf(hex),
    };
    this.next = this.next + 1 === this.cap ? 0 : this.next + 1;
    if (this.size < this.cap) this.size += 1;
    this.pending += 1;
    scheduleFrame(this.frameKey, this.refreshJob);
  }

  clear() {
    this.ring.fill(undefined);
    this.next = 0;
    this.size = 0;
    this.pending = 0;
    this.pendingSeen = -1;
    this.flooding = false;
    this.soloRequested = false;
    this.gapped = false;
    const terminal = document.getElementById(this.elementId);
    if (terminal) terminal.textContent = '';
  }

  refresh() {
    if (this.pending === 0 && !this.gapped) return;
    const flood = this.pending >= LOG_FLOOD_ROWS;
    // No row since the last frame: the flood has stopped, and the terminal catches up at once.
    const stopped = this.pending === this.pendingSeen;
    this.pendingSeen = this.pending;
    const inFlood = flood && this.flooding && !stopped;
    if (inFlood && !this.soloRequested) {
      if (performance.now() - this.lastRefresh < LOG_FLOOD_REFRESH_MS) {
        scheduleFrame(this.frameKey, this.refreshJob);
      } else {
        this.soloRequested = true;
        scheduleSoloFrame(this.frameKey, this.refreshJob);
      }
      return;
    }
    this.soloRequested = false;
    this.flooding = flood;
    this.lastRefresh = performance.now();
    const fresh = Math.min(this.pending, this.size);
    this.pending = 0;
    this.pendingSeen = 0;
    const terminal = document.getElementById(this.elementId);
    if (terminal) {
      if (inFlood) {
        this.fill(this.rowsAtEnd(terminal, Math.min(fresh, this.rowsInView(terminal))));
        this.gapped = true;
        // Once the flood stops, the next frame fills in every row.
        scheduleFrame(this.frameKey, this.refreshJob);
      } else if (this.gapped || fresh === this.size) {
        this.fill(this.allRows(terminal));
        this.gapped = false;
      } else {
        this.fill(this.rowsAtEnd(terminal, fresh));
      }
      if (this.followEnd()) terminal.scrollTop = terminal.scrollHeight;
    }
    this.onRefresh();
  }

  // Writes the newest rows of the ring into `rows`, oldest first.
  fill(rows) {
    let slot = (this.next - rows.length + this.cap) % this.cap;
    for (const row of rows) {
      fillLogRowElement(row, this.ring[slot]);
      slot = slot + 1 === this.cap ? 0 : slot + 1;
    }
  }

  rowsInView(terminal) {
    return Math.ceil(terminal.clientHeight / LOG_ROW_MIN_HEIGHT_PX) + 1;
  }

  // One element per row in the ring, reusing those the terminal has.
  allRows(terminal) {
    while (terminal.childElementCount > this.size) terminal.firstElementChild.remove();
    while (terminal.childElementCount < this.size) terminal.appendChild(createLogRowElement());
    return Array.from(terminal.children);
  }

  // `count` elements at the terminal's end for the newest rows: beyond the cap the oldest
  // rows are recycled rather than removed and rebuilt.
  rowsAtEnd(terminal, count) {
    while (terminal.childElementCount > this.cap) terminal.firstElementChild.remove();
    const recycled = Math.max(0, terminal.childElementCount + count - this.cap);
    const batch = document.createDocumentFragment();
    const rows = [];
    for (let i = 0; i < count; i++) {
      const row = i < recycled ? terminal.firstElementChild : createLogRowElement();
      rows.push(row);
      batch.appendChild(row);
    }
    terminal.appendChild(batch);
    return rows;
  }
}
