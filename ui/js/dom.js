// Helpers shared by every part of the page: DOM access, and outside values read as
// text, records and numbers.
'use strict';

(window.workbenchModules ??= {}).createDomHelpers = function createDomHelpers() {
  function byId(id) {
    return document.getElementById(id);
  }

  // The text node each element got from setText and the text in it. Reading an element's
  // text back makes a new string each time, garbage when a text changes every frame, so the
  // last text written is compared instead while the element still holds just that node.
  const written = new Map();

  // Writes a text only when it changed, so an unchanged surface costs no DOM write.
  function setText(id, text) {
    const el = document.getElementById(id);
    if (!el) return;
    const last = written.get(id);
    const node = last === undefined ? null : last.node;
    if (node !== null && node.parentNode === el && el.firstChild === node && node.nextSibling === null) {
      if (last.text !== text) {
        node.data = text;
        last.text = text;
      }
      return;
    }
    if (el.textContent !== text) el.textContent = text;
    const only = el.firstChild;
    if (only !== null && only.nodeType === Node.TEXT_NODE && only.nextSibling === null) {
      written.set(id, { node: only, text });
    } else {
      written.delete(id);
    }
  }

  function fieldValue(id) {
    const el = document.getElementById(id);
    return el ? String(el.value) : '';
  }

  function isChecked(id) {
    const el = document.getElementById(id);
    return !!(el && el.checked);
  }

  // Any value from the native side as text. A value that refuses conversion (an object
  // without a usable toString, which a "__proto__" member in an event literal can make)
  // shows as the kind of object it is instead of losing its event.
  function textOf(value) {
    if (typeof value === 'string') return value;
    try {
      return String(value);
    } catch {
      return Object.prototype.toString.call(value);
    }
  }

  function escapeHtml(value) {
    return textOf(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function recordOf(payload) {
    return payload !== null && typeof payload === 'object' ? payload : {};
  }

  function finiteNumber(value) {
    return typeof value === 'number' && Number.isFinite(value) ? value : null;
  }

  function pad2(n) {
    return n < 10 ? '0' + n : String(n);
  }

  // Local calendar date and time of day of a Unix time in milliseconds: "2026-12-31" and
  // "23:59:58" (with ".125" when `withMs`).
  function localDate(ms) {
    const d = new Date(ms);
    return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
  }

  function localTime(ms, withMs = false) {
    const d = new Date(ms);
    const time = pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + ':' + pad2(d.getSeconds());
    return withMs ? time + '.' + String(d.getMilliseconds()).padStart(3, '0') : time;
  }

  function clamp01(x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
  }

  return Object.freeze({
    byId,
    setText,
    fieldValue,
    isChecked,
    textOf,
    escapeHtml,
    recordOf,
    finiteNumber,
    pad2,
    localDate,
    localTime,
    clamp01,
  });
};
