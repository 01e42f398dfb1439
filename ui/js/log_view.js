// The two consoles' rows. Rows are kept as data the moment they are logged and
// drawn once per animation frame into row elements that are reused. A flood of rows
// far beyond reading speed reaches the terminal every so often, and only as many of
// the newest rows as the terminal can show; once the flood stops, the terminal holds
// exactly the newest rows up to its cap.
'use strict';

(window.workbenchModules ??= {}).createLogView = function createLogView({ frames, dom }, options) {
  // Rows logged between two refreshes from which on nobody can read them one by one.
  const FLOOD_ROWS = 100;
  // How often a terminal is refreshed while such a flood lasts.
  const FLOOD_REFRESH_MS = 100;
  // No row is lower than this (one line of the terminal font and the row's padding).
  const ROW_MIN_HEIGHT_PX = 16;

  const { textOf } = dom;
  // `followEnd` tells at refresh time whether the terminal scrolls to its end; `countId`
  // names the element that shows how many rows were logged since the last clear, and
  // `onRefresh` writes what else belongs with the rows, both in the same frame.
  const { elementId, cap, countId = null, followEnd = () => true, onRefresh = null } = options;
  const frameKey = 'log:' + elementId;
  const endKey = frameKey + ':end';

  // The newest rows, oldest first from `next`, in a ring of `cap` slots; `size` are in use.
  const ring = new Array(cap);
  let next = 0;
  let size = 0;
  // Rows logged since the last clear, also those the ring has already overwritten.
  let total = 0;
  // Rows logged since the last refresh, also those the ring has already overwritten.
  let pending = 0;
  let pendingSeen = -1;
  let lastRefresh = -Infinity;
  let flooding = false;
  let soloRequested = false;
  // The terminal shows only the newest rows of a flood, not every row above them.
  let gapped = false;
  // The number of the row each row element shows (rows are numbered from the last clear).
  const rowNumbers = new WeakMap();
  // Tries left to bring the end into view: rows estimated at one line grow once laid out.
  let endTries = 0;
  // The terminal the next end check looks at; one check function for every refresh, so
  // that a refresh makes no closure.
  let endTerminal = null;
  const checkEndOfTerminal = () => checkEnd(endTerminal);

  // Each direction's class list, made once rather than for every row drawn.
  const DIRECTION_CLASSES = { RX: 'log-dir rx', TX: 'log-dir tx', ERR: 'log-dir err' };

  function directionClassList(direction) {
    return Object.prototype.hasOwnProperty.call(DIRECTION_CLASSES, direction)
      ? DIRECTION_CLASSES[direction]
      : 'log-dir sys';
  }

  function twoDigits(n) {
    return n < 10 ? '0' + n : String(n);
  }

  // Rows without a native timestamp carry the local wall-clock time.
  function clockText() {
    const now = new Date();
    return twoDigits(now.getHours()) + ':' + twoDigits(now.getMinutes()) + ':' + twoDigits(now.getSeconds());
  }

  function textSpan(className) {
    const span = document.createElement('span');
    span.className = className;
    span.appendChild(document.createTextNode(''));
    return span;
  }

  // One row element: time, direction and message spans, each holding one text node.
  function createRowElement() {
    const row = document.createElement('div');
    row.className = 'log-entry';
    row.appendChild(textSpan('log-time'));
    row.appendChild(textSpan('log-dir sys'));
    row.appendChild(textSpan('log-msg'));
    return row;
  }

  function setNodeText(node, text) {
    if (node.data !== text) node.data = text;
  }

  // Writes one row's data into a row element; texts go in as text nodes, never as markup.
  function fillRowElement(row, data) {
    const time = row.firstChild;
    const dir = time.nextSibling;
    const msg = dir.nextSibling;
    setNodeText(time.firstChild, '[' + data.time + ']');
    const dirClass = directionClassList(data.direction);
    if (dir.className !== dirClass) dir.className = dirClass;
    setNodeText(dir.firstChild, data.direction);
    setNodeText(msg.firstChild, data.message);
    let hex = msg.firstChild.nextSibling;
    if (data.hex === null) {
      if (hex) hex.remove();
      return;
    }
    if (!hex) hex = msg.appendChild(textSpan('log-hex'));
    setNodeText(hex.firstChild, '[' + data.hex + ']');
  }

  function showCount() {
    if (countId === null) return;
    const count = document.getElementById(countId);
    if (count) count.textContent = String(total);
  }

  // `message` and `hex` are outside text; `hex` is null or absent when the row shows none.
  function append(direction, message, timestamp, hex) {
    ring[next] = {
      number: total,
      time: timestamp === undefined || timestamp === null ? clockText() : textOf(timestamp),
      direction: textOf(direction),
      message: textOf(message),
      hex: hex === null || hex === undefined ? null : textOf(hex),
    };
    next = next + 1 === cap ? 0 : next + 1;
    if (size < cap) size += 1;
    pending += 1;
    total += 1;
    frames.schedule(frameKey, refresh);
  }

  // Empties the terminal, rows still waiting for their frame included.
  function clear() {
    ring.fill(undefined);
    next = 0;
    size = 0;
    total = 0;
    pending = 0;
    pendingSeen = -1;
    flooding = false;
    soloRequested = false;
    gapped = false;
    const terminal = document.getElementById(elementId);
    if (terminal) terminal.textContent = '';
    showCount();
  }

  function refresh() {
    if (pending === 0 && !gapped) return;
    const flood = pending >= FLOOD_ROWS;
    // No row since the last frame: the flood has stopped, and the terminal catches up at once.
    const stopped = pending === pendingSeen;
    pendingSeen = pending;
    const inFlood = flood && flooding && !stopped;
    if (inFlood && !soloRequested) {
      if (performance.now() - lastRefresh < FLOOD_REFRESH_MS) {
        frames.schedule(frameKey, refresh);
      } else {
        soloRequested = true;
        frames.scheduleSolo(frameKey, refresh);
      }
      return;
    }
    soloRequested = false;
    flooding = flood;
    lastRefresh = performance.now();
    const fresh = Math.min(pending, size);
    pending = 0;
    pendingSeen = 0;
    const terminal = document.getElementById(elementId);
    const following = followEnd();
    const anchor = terminal && !following ? rowInView(terminal) : null;
    if (terminal) {
      if (inFlood) {
        const count = Math.min(fresh, rowsInView(terminal));
        fill(following ? lastRows(terminal, count) : rowsAtEnd(terminal, count));
        gapped = true;
        // Once the flood stops, the next frame fills in every row.
        frames.schedule(frameKey, refresh);
      } else if (gapped || fresh === size) {
        fill(allRows(terminal));
        gapped = false;
      } else {
        fill(rowsAtEnd(terminal, fresh));
      }
      if (following) showEnd(terminal);
      else if (anchor) keepInPlace(terminal, anchor);
    }
    showCount();
    if (onRefresh) onRefresh();
  }

  // While following, the newest row stays in view through anything that changes the
  // terminal's size: a tab switch, a resize, leaving full screen, a splitter.
  function showEnd(terminal) {
    terminal.scrollTop = terminal.scrollHeight;
    endTries = 3;
    endTerminal = terminal;
    frames.schedule(endKey, checkEndOfTerminal);
  }

  function checkEnd(terminal) {
    if (!followEnd() || endTries <= 0) return;
    endTries -= 1;
    if (terminal.scrollHeight - terminal.clientHeight - terminal.scrollTop > 1) {
      terminal.scrollTop = terminal.scrollHeight;
      frames.schedule(endKey, checkEndOfTerminal);
    }
  }

  // The first row in view and how far below the terminal's top it starts.
  function rowInView(terminal) {
    const top = terminal.getBoundingClientRect().top;
    for (const row of terminal.children) {
      const box = row.getBoundingClientRect();
      if (box.bottom > top) return { number: rowNumbers.get(row), offset: box.top - top };
    }
    return null;
  }

  // Without following, the rows being read stay where they are while rows arrive below
  // and the oldest are dropped above.
  function keepInPlace(terminal, anchor) {
    const top = terminal.getBoundingClientRect().top;
    for (const row of terminal.children) {
      if (rowNumbers.get(row) === anchor.number) {
        terminal.scrollTop += row.getBoundingClientRect().top - top - anchor.offset;
        return;
      }
    }
  }

  // Copied rows read one line each: time, direction, message and HEX suffix, as shown.
  function onCopy(event) {
    const terminal = event.currentTarget;
    const selection = window.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed || !event.clipboardData) return;
    const range = selection.getRangeAt(0);
    const lines = [];
    let parts = 0;
    for (const row of terminal.children) {
      if (!range.intersectsNode(row)) continue;
      const texts = [];
      const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = selectedPart(range, node);
        if (text !== '') texts.push(text);
      }
      parts += texts.length;
      if (texts.length) lines.push(texts.join(' '));
    }
    // Inside one span the browser's own copy is already right.
    if (parts < 2) return;
    event.clipboardData.setData('text/plain', lines.join('\n'));
    event.preventDefault();
  }

  function selectedPart(range, node) {
    if (!range.intersectsNode(node)) return '';
    const start = node === range.startContainer ? range.startOffset : 0;
    const end = node === range.endContainer ? range.endOffset : node.data.length;
    return node.data.slice(start, end);
  }

  function watchTerminal() {
    const terminal = document.getElementById(elementId);
    if (!terminal) return;
    terminal.addEventListener('copy', onCopy);
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(() => {
        if (followEnd() && terminal.clientHeight > 0) showEnd(terminal);
      }).observe(terminal);
    }
  }

  // Writes the newest rows of the ring into `rows`, oldest first.
  function fill(rows) {
    let slot = (next - rows.length + cap) % cap;
    for (const row of rows) {
      fillRowElement(row, ring[slot]);
      rowNumbers.set(row, ring[slot].number);
      slot = slot + 1 === cap ? 0 : slot + 1;
    }
  }

  function rowsInView(terminal) {
    return Math.ceil(terminal.clientHeight / ROW_MIN_HEIGHT_PX) + 1;
  }

  // The last `count` row elements, oldest first, for a terminal that shows its end: the rows
  // in view are written again where they are, rather than moved there from the top, which
  // would lay out every row in between.
  function lastRows(terminal, count) {
    if (terminal.childElementCount < count) return rowsAtEnd(terminal, count);
    const rows = new Array(count);
    let row = terminal.lastElementChild;
    for (let i = count - 1; i >= 0; i--, row = row.previousElementSibling) rows[i] = row;
    return rows;
  }

  // One element per row in the ring, reusing those the terminal has.
  function allRows(terminal) {
    while (terminal.childElementCount > size) terminal.firstElementChild.remove();
    while (terminal.childElementCount < size) terminal.appendChild(createRowElement());
    return Array.from(terminal.children);
  }

  // `count` elements at the terminal's end for the newest rows: beyond the cap the oldest
  // rows are recycled rather than removed and rebuilt.
  function rowsAtEnd(terminal, count) {
    while (terminal.childElementCount > cap) terminal.firstElementChild.remove();
    const recycled = Math.max(0, terminal.childElementCount + count - cap);
    const batch = document.createDocumentFragment();
    const rows = [];
    for (let i = 0; i < count; i++) {
      const row = i < recycled ? terminal.firstElementChild : createRowElement();
      rows.push(row);
      batch.appendChild(row);
    }
    terminal.appendChild(batch);
    return rows;
  }

  watchTerminal();

  return Object.freeze({ append, clear, total: () => total });
};
