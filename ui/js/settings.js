// The user's settings: what the host kept is applied once it comes (the `settings` event),
// member by member, each checked on its own so that one of the wrong type or out of range
// falls back alone; a change the user makes goes back as save_settings with only its area.
// The host merges it into what it keeps and writes the file.
'use strict';

(window.workbenchModules ??= {}).createSettings = function createSettings({ dom, ipc, log, controls, areas, onApplied }) {
  const { byId, textOf, recordOf } = dom;

  const MAX_TEXT = 4096;

  // Nothing is saved before the kept settings are applied: the page's defaults would
  // overwrite them.
  let applied = false;
  let applying = false;

  // A kept value as a control of this kind takes it, or undefined.
  function controlValue(el, kind, value) {
    if (kind === 'check') return typeof value === 'boolean' ? value : undefined;
    if (kind === 'text') return typeof value === 'string' && value.length <= MAX_TEXT ? value : undefined;
    const wanted = kind === 'number' && typeof value === 'number' ? String(value) : value;
    if (typeof wanted !== 'string') return undefined;
    return Array.from(el.options).some((option) => option.value === wanted) ? wanted : undefined;
  }

  function readControl(el, kind) {
    if (kind === 'check') return el.checked;
    if (kind === 'number') return Number(el.value);
    return String(el.value);
  }

  // The members of one area as the page holds them now.
  function areaNow(area) {
    const members = {};
    for (const [name, member, id, kind] of controls) {
      const el = byId(id);
      if (name === area && el) members[member] = readControl(el, kind);
    }
    const own = areas[area];
    return own ? { ...members, ...own.read() } : members;
  }

  function send(members) {
    if (!applied || applying) return;
    ipc.send('save_settings', { settings: members });
  }

  // Saves the area as it is now.
  function save(area) {
    send({ [area]: areaNow(area) });
  }

  // Saves some members of an area: those the page shows but does not hold in controls.
  function saveMembers(area, members) {
    send({ [area]: members });
  }

  function apply(kept) {
    const settings = recordOf(kept);
    applying = true;
    try {
      for (const [area, member, id, kind] of controls) {
        const el = byId(id);
        const value = el ? controlValue(el, kind, recordOf(settings[area])[member]) : undefined;
        if (value === undefined) continue;
        if (kind === 'check') el.checked = value;
        else el.value = value;
      }
      for (const area of Object.keys(areas)) areas[area].apply(recordOf(settings[area]));
    } finally {
      applying = false;
    }
    applied = true;
    if (onApplied) onApplied();
  }

  function onError(payload) {
    log.append('ERR', textOf(payload));
  }

  function start() {
    for (const [area, , id, kind] of controls) {
      const el = byId(id);
      if (el) el.addEventListener(kind === 'text' ? 'input' : 'change', () => save(area));
    }
  }

  const events = Object.freeze({ settings: apply, settings_error: onError });

  return Object.freeze({ start, events, save, saveMembers, isApplied: () => applied });
};
