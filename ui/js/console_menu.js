// The consoles' own context menu (Copy, Copy as CSV, Select All, Clear) in place of the web
// view's, opened by the pointer, the Menu key or Shift+F10, and Ctrl+A that selects the rows
// of the console that has the focus rather than the whole page.
'use strict';

(window.workbenchModules ??= {}).createConsoleMenu = function createConsoleMenu({ dom, focusKeeper, clearConsole }) {
  const { byId } = dom;

  const TERMINALS = ['logTerminal', 'uartTerminal'];
  const ITEMS = [
    ['copy', 'Copy'],
    ['csv', 'Copy as CSV'],
    ['all', 'Select All'],
    ['clear', 'Clear'],
  ];

  let menu = null;
  // The console the open menu acts on.
  let target = null;

  function terminalOf(node) {
    const el = node instanceof Element ? node : node ? node.parentElement : null;
    const terminal = el ? el.closest('.log-terminal') : null;
    return terminal && TERMINALS.includes(terminal.id) ? terminal : null;
  }

  function selectRows(terminal) {
    const selection = document.getSelection();
    if (!selection) return;
    const range = document.createRange();
    range.selectNodeContents(terminal);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  // The selection's text when it lies in `terminal`, else ''.
  function selectedText(terminal) {
    const selection = document.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return '';
    const range = selection.getRangeAt(0);
    return terminal.contains(range.commonAncestorContainer) || range.commonAncestorContainer === terminal
      ? selection.toString()
      : '';
  }

  function csvField(text) {
    return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
  }

  // The rows the selection touches, else every row, as time,direction,message lines.
  function rowsAsCsv(terminal) {
    const rows = Array.from(terminal.querySelectorAll('.log-entry'));
    const selection = document.getSelection();
    const touched =
      selection && !selection.isCollapsed && selectedText(terminal) !== ''
        ? rows.filter((row) => selection.containsNode(row, true))
        : rows;
    const cell = (row, cls) => (row.querySelector(cls)?.textContent ?? '').trim();
    const time = (row) => cell(row, '.log-time').replace(/^\[(.*)\]$/, '$1');
    const lines = touched.map((row) => [time(row), cell(row, '.log-dir'), cell(row, '.log-msg')].map(csvField).join(','));
    // A text field keeps LF line ends only, whatever it is given.
    return ['time,direction,message', ...lines].join('\n') + '\n';
  }

  // Copies through a field of our own first, which needs no permission in either web view;
  // the asynchronous clipboard is the fallback.
  function copyText(text, returnFocus) {
    const field = document.createElement('textarea');
    field.value = text;
    field.setAttribute('aria-hidden', 'true');
    field.className = 'clipboard-field';
    document.body.appendChild(field);
    field.select();
    let done = false;
    try {
      done = document.execCommand('copy');
    } catch {
      done = false;
    }
    field.remove();
    if (returnFocus) returnFocus.focus();
    if (!done && navigator.clipboard) navigator.clipboard.writeText(text).catch(() => {});
  }

  function build() {
    menu = document.createElement('div');
    menu.id = 'consoleMenu';
    menu.className = 'context-menu';
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-label', 'Console');
    menu.hidden = true;
    for (const [action, caption] of ITEMS) {
      const item = document.createElement('button');
      item.type = 'button';
      item.className = 'context-menu-item';
      item.setAttribute('role', 'menuitem');
      item.dataset.action = action;
      item.textContent = caption;
      menu.appendChild(item);
    }
    menu.addEventListener('click', onMenuClick);
    menu.addEventListener('keydown', onMenuKeyDown);
    document.body.appendChild(menu);
  }

  function openAt(terminal, x, y) {
    if (!menu) build();
    target = terminal;
    menu.querySelector('[data-action="copy"]').disabled = selectedText(terminal) === '';
    menu.hidden = false;
    const box = menu.getBoundingClientRect();
    menu.style.left = Math.max(0, Math.min(x, window.innerWidth - box.width)) + 'px';
    menu.style.top = Math.max(0, Math.min(y, window.innerHeight - box.height)) + 'px';
    const first = Array.from(menu.children).find((item) => !item.disabled);
    focusKeeper.opened(menu, first);
  }

  function close() {
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    focusKeeper.closed(menu);
    target = null;
  }

  function run(action, terminal) {
    if (action === 'copy') copyText(selectedText(terminal), terminal);
    else if (action === 'csv') copyText(rowsAsCsv(terminal), terminal);
    else if (action === 'all') selectRows(terminal);
    else if (action === 'clear') clearConsole(terminal.id);
  }

  function onMenuClick(event) {
    const item = event.target instanceof Element ? event.target.closest('.context-menu-item') : null;
    if (!item || item.disabled || !target) return;
    const terminal = target;
    close();
    terminal.focus();
    run(item.dataset.action, terminal);
  }

  function onMenuKeyDown(event) {
    const items = Array.from(menu.children).filter((item) => !item.disabled);
    const at = items.indexOf(document.activeElement);
    const step = { ArrowDown: 1, ArrowUp: -1 }[event.key];
    if (step) {
      event.preventDefault();
      items[(at + step + items.length) % items.length].focus();
    } else if (event.key === 'Home' || event.key === 'End') {
      event.preventDefault();
      items[event.key === 'Home' ? 0 : items.length - 1].focus();
    } else if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === 'Tab') {
      event.preventDefault();
    }
  }

  // True when the event was a console's: the menu replaces the web view's there.
  function onContextMenu(event) {
    const terminal = terminalOf(event.target);
    if (!terminal) return false;
    event.preventDefault();
    // The Menu key and Shift+F10 fire at the focused element, at no place of the pointer's.
    const fromKey = event.button !== 2 || (event.clientX === 0 && event.clientY === 0);
    const box = terminal.getBoundingClientRect();
    openAt(terminal, fromKey ? box.left + 16 : event.clientX, fromKey ? box.top + 16 : event.clientY);
    return true;
  }

  function onTerminalKeyDown(event) {
    const terminal = event.currentTarget;
    if ((event.ctrlKey || event.metaKey) && (event.key === 'a' || event.key === 'A')) {
      event.preventDefault();
      selectRows(terminal);
    } else if ((event.shiftKey && event.key === 'F10') || event.key === 'ContextMenu') {
      event.preventDefault();
      const box = terminal.getBoundingClientRect();
      openAt(terminal, box.left + 16, box.top + 16);
    }
  }

  function onPressAnywhere(event) {
    if (menu && !menu.hidden && !(event.target instanceof Node && menu.contains(event.target))) close();
  }

  function start() {
    for (const id of TERMINALS) byId(id)?.addEventListener('keydown', onTerminalKeyDown);
    document.addEventListener('mousedown', onPressAnywhere, true);
    window.addEventListener('blur', close);
  }

  return Object.freeze({ start, onContextMenu, close, isOpen: () => !!menu && !menu.hidden });
};
