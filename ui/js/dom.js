// Helpers shared by every part of the page: DOM access, and outside values read as
// text, records and numbers.
'use strict';

(window.workbenchModules ??= {}).createDomHelpers = function createDomHelpers() {
  function byId(id) {
    return document.getElementById(id);
  }

  // Writes a text only when it changed, so an unchanged surface costs no DOM write.
  function setText(id, text) {
    const el = document.getElementById(id);
    if (el && el.textContent !== text) el.textContent = text;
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
    } catch (e) {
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
    clamp01,
  });
};
