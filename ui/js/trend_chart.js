// The trend chart: the last fractions of full scale as a line over a fading fill, drawn
// on a canvas that keeps its backing store at the window's pixel ratio.
'use strict';

(window.workbenchModules ??= {}).createTrendChart = function createTrendChart() {
  // What the chart shows; a redraw that would paint the same pixels is skipped. The
  // values are copied into the same array each time, and the fill's gradient is made
  // again only for another height, so that a reading's redraw makes little garbage.
  const shown = { width: 0, height: 0, ratio: 0, color: '', values: null };
  const fill = { height: 0, gradient: null };

  function shownMatches(values, width, height, ratio, color) {
    const drawn = shown.values;
    if (!drawn || drawn.length !== values.length) return false;
    if (shown.width !== width || shown.height !== height) return false;
    if (shown.ratio !== ratio || shown.color !== color) return false;
    for (let k = 0; k < drawn.length; k++) {
      if (drawn[k] !== values[k]) return false;
    }
    return true;
  }

  // Draws `values` (fractions of full scale, oldest first) as a line in `color`.
  function draw(values, color) {
    const canvas = document.getElementById('trendCanvas');
    const well = canvas && canvas.parentElement;
    if (!well) return;
    const width = well.clientWidth;
    const height = well.clientHeight;
    if (!(width > 0) || !(height > 0)) return;
    const ratio = window.devicePixelRatio || 1;
    const backingWidth = Math.floor(width * ratio);
    const backingHeight = Math.floor(height * ratio);
    if (
      canvas.width === backingWidth &&
      canvas.height === backingHeight &&
      shownMatches(values, width, height, ratio, color)
    ) {
      return;
    }
    if (canvas.width !== backingWidth) canvas.width = backingWidth;
    if (canvas.height !== backingHeight) canvas.height = backingHeight;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    Object.assign(shown, { width, height, ratio, color });
    if (shown.values === null) shown.values = [];
    shown.values.length = values.length;
    for (let k = 0; k < values.length; k++) shown.values[k] = values[k];
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, width, height);

    ctx.strokeStyle = 'rgba(255, 255, 255, 0.06)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    for (const part of [0.25, 0.5, 0.75]) {
      const y = Math.round(height * part) + 0.5;
      ctx.moveTo(0, y);
      ctx.lineTo(width, y);
    }
    ctx.stroke();

    if (values.length < 2) {
      ctx.fillStyle = 'rgba(255, 255, 255, 0.36)';
      ctx.font = '11.5px ' + uiFont();
      ctx.textAlign = 'center';
      ctx.fillText('Waiting for BLE or UART telemetry stream...', width / 2, height / 2 + 4);
      return;
    }
    const xOf = (k) => (k / 59) * (width - 16) + 8;
    const yOf = (v) => height - 8 - v * (height - 16);
    const last = values.length - 1;
    ctx.beginPath();
    ctx.moveTo(xOf(0), yOf(values[0]));
    for (let k = 1; k < values.length; k++) ctx.lineTo(xOf(k), yOf(values[k]));
    ctx.strokeStyle = color;
    ctx.lineWidth = 1.6;
    ctx.stroke();
    ctx.lineTo(xOf(last), height);
    ctx.lineTo(8, height);
    ctx.closePath();
    ctx.fillStyle = fillGradient(ctx, height);
    ctx.fill();
  }

  function fillGradient(ctx, height) {
    if (fill.gradient === null || fill.height !== height) {
      fill.gradient = ctx.createLinearGradient(0, 0, 0, height);
      fill.gradient.addColorStop(0, 'rgba(96, 205, 255, 0.16)');
      fill.gradient.addColorStop(1, 'rgba(96, 205, 255, 0.0)');
      fill.height = height;
    }
    return fill.gradient;
  }

  // The page's UI font stack, as the style sheet declares it.
  function uiFont() {
    const font = getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim();
    return font || "'Segoe UI Variable', 'Segoe UI', system-ui, sans-serif";
  }

  return Object.freeze({ draw });
};
