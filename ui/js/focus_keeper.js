// Flyouts and dialogs for the keyboard: one takes the focus when it opens, keeps Tab and
// Shift+Tab inside while it is open, and gives the focus back to the control that opened it
// when it closes.
'use strict';

(window.workbenchModules ??= {}).createFocusKeeper = function createFocusKeeper() {
  const FOCUSABLE = 'button, select, input, textarea, [href], [tabindex]:not([tabindex="-1"])';

  // Open panels, newest last, each with the element that had the focus before it.
  const open = [];

  function focusableIn(panel) {
    return Array.from(panel.querySelectorAll(FOCUSABLE)).filter(
      (el) => !el.disabled && el.getClientRects().length > 0,
    );
  }

  // `first` (an element inside the panel) takes the focus, else the panel's first control.
  function opened(panel, first = null) {
    if (!panel || open.some((entry) => entry.panel === panel)) return;
    const active = document.activeElement;
    open.push({ panel, returnTo: active instanceof HTMLElement && active !== document.body ? active : null });
    const target = first || focusableIn(panel)[0] || panel;
    target.focus();
  }

  // The focus goes back where it was only if it is still in the panel or nowhere: a click
  // elsewhere that closed the panel keeps the focus it gave.
  function closed(panel) {
    const index = open.findIndex((entry) => entry.panel === panel);
    if (index < 0) return;
    const [{ returnTo }] = open.splice(index, 1);
    const active = document.activeElement;
    const lost = !active || active === document.body || panel.contains(active);
    if (lost && returnTo && returnTo.isConnected) returnTo.focus();
  }

  // Tab from the last control goes to the first and Shift+Tab from the first to the last;
  // true when the key was the newest panel's.
  function onKeyDown(event) {
    if (event.key !== 'Tab' || open.length === 0) return false;
    const { panel } = open[open.length - 1];
    const controls = focusableIn(panel);
    if (controls.length === 0) {
      event.preventDefault();
      return true;
    }
    const first = controls[0];
    const last = controls[controls.length - 1];
    const active = document.activeElement;
    const outside = !panel.contains(active);
    if (event.shiftKey && (active === first || outside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || outside)) {
      event.preventDefault();
      first.focus();
    }
    return true;
  }

  return Object.freeze({ opened, closed, onKeyDown, isOpen: (panel) => open.some((e) => e.panel === panel) });
};
