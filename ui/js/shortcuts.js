// The list of keyboard shortcuts, a dialog opened with F1 or "?" and closed with Esc or its
// button.
'use strict';

(window.workbenchModules ??= {}).createShortcutsDialog = function createShortcutsDialog({ dom, focusKeeper }) {
  const { byId } = dom;

  function isOpen() {
    const dialog = byId('shortcutsDialog');
    return !!dialog && !dialog.hidden;
  }

  function open() {
    const dialog = byId('shortcutsDialog');
    if (!dialog || isOpen()) return;
    dialog.hidden = false;
    focusKeeper.opened(dialog, byId('btnShortcutsClose'));
  }

  function close() {
    const dialog = byId('shortcutsDialog');
    if (!dialog || !isOpen()) return;
    dialog.hidden = true;
    focusKeeper.closed(dialog);
  }

  function toggle() {
    if (isOpen()) close();
    else open();
  }

  // "?" is a character typed in a field, not a request for help.
  function typing(target) {
    return target instanceof Element && !!target.closest('input[type="text"], textarea, select, [contenteditable]');
  }

  // True when the key was the dialog's.
  function onKeyDown(event) {
    if (event.key === 'F1' || (event.key === '?' && !event.ctrlKey && !event.altKey && !typing(event.target))) {
      event.preventDefault();
      toggle();
      return true;
    }
    if (event.key === 'Escape' && isOpen()) {
      event.preventDefault();
      close();
      return true;
    }
    return false;
  }

  return Object.freeze({ open, close, toggle, isOpen, onKeyDown });
};
