// The analog dial: its face per mode and sub-mode, and the needle with the load bar and
// the dielectric that follow it. The subtitle (in the markup) sits under the pivot:
// anywhere above it the wider subtitles cross the rail labels, the time scale or the load bar.
'use strict';

(window.workbenchModules ??= {}).createDial = function createDial({ frames, dom }) {
  const { setText, clamp01 } = dom;

  const DIAL_CX = 220;
  const DIAL_CY = 190;
  const DIAL_RADIUS = 160;
  const INNER_RADIUS = 108;
  const SEGMENT_UNLIT = 'rgba(255, 255, 255, 0.09)';
  // Asked for less motion, the needle goes straight to its reading; the query follows the
  // system's setting as it changes.
  const lessMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };

  // Point at radius rho for a fraction of full scale: 0 left, 0.5 top, 1 right.
  function dialPoint(rho, fraction) {
    const theta = Math.PI - Math.PI * fraction;
    return [DIAL_CX + rho * Math.cos(theta), DIAL_CY - rho * Math.sin(theta)];
  }

  function buildArcPath(cx, cy, r, f1, f2) {
    const t1 = Math.PI - Math.PI * f1;
    const t2 = Math.PI - Math.PI * f2;
    const x1 = (cx + r * Math.cos(t1)).toFixed(1);
    const y1 = (cy - r * Math.sin(t1)).toFixed(1);
    const x2 = (cx + r * Math.cos(t2)).toFixed(1);
    const y2 = (cy - r * Math.sin(t2)).toFixed(1);
    return `M ${x1} ${y1} A ${r} ${r} 0 0 1 ${x2} ${y2}`;
  }

  function svgChild(parent, tag, attrs, text) {
    const el = document.createElementNS(parent.namespaceURI, tag);
    for (const name of Object.keys(attrs)) el.setAttribute(name, String(attrs[name]));
    if (text !== undefined) el.textContent = text;
    parent.appendChild(el);
    return el;
  }

  const MINOR_TICK = { a: 12, b: 5, color: 'rgba(255, 255, 255, 0.22)', width: 1, kind: 'minor' };
  const MAJOR_TICK = { a: 20, b: 4, color: 'rgba(255,255,255,0.82)', width: 1.8, kind: 'major' };
  const TICK_LABEL_COLOR = 'rgba(255,255,255,0.86)';

  function majorTick(f, label, extra) {
    return Object.assign({}, MAJOR_TICK, { f, label }, extra || {});
  }

  // Minor ticks at i/n for i = 0..n, leaving out every multiple of `skipEvery`.
  function minorTicks(n, skipEvery) {
    const ticks = [];
    for (let i = 0; i <= n; i++) {
      if (skipEvery && i % skipEvery === 0) continue;
      ticks.push(Object.assign({}, MINOR_TICK, { f: i / n }));
    }
    return ticks;
  }

  function labelledFifths(labels, lastExtra) {
    return labels.map((label, i) =>
      majorTick(i / 5, label, i === labels.length - 1 ? lastExtra : undefined),
    );
  }

  const CRITICAL_MARK = { color: '#ff99a4', labelColor: '#ff99a4' };

  function dialTicks(mode, subMode) {
    if (mode === 'resistance' && subMode === 'linear') {
      return minorTicks(25, 5).concat(
        labelledFifths(['0Ω', '1k', '2k', '3k', '4k', '5k (OL)'], CRITICAL_MARK),
      );
    }
    if (mode === 'resistance') {
      const ohms = [0, 150, 500, 1000, 1500, 2500, 5000];
      const labels = ['0Ω', '150', '500', '1k', '1.5k', '2.5k', '5k'];
      return minorTicks(30, 0)
        .concat(ohms.map((r, i) => majorTick(Math.min(0.95, r / (r + 1500)), labels[i])))
        .concat([majorTick(1.0, '∞ OL', { a: 22, b: 3, width: 2.2, ...CRITICAL_MARK })]);
    }
    if (mode === 'voltage' && subMode === 'bipolar') {
      const labels = ['-10V', '-5V', '0V (GND)', '+5V', '+10V'];
      const colors = ['#9ea8ff', '#9ea8ff', '#60cdff', '#6ccb5f', '#6ccb5f'];
      return minorTicks(20, 5).concat(
        labels.map((label, i) =>
          majorTick(i / 4, label, { width: 2.0, color: colors[i], labelColor: colors[i] }),
        ),
      );
    }
    if (mode === 'voltage') {
      const rails = [
        [1.8, '1.8V', '#9ea8ff'],
        [3.3, '3.3V VDD', '#6ccb5f'],
        [5.0, '5.0V USB', '#60cdff'],
      ];
      return minorTicks(25, 5)
        .concat(labelledFifths(['0V', '2V', '4V', '6V', '8V', '10V']))
        .concat(
          rails.map(([volts, label, color]) =>
            majorTick(volts / 10, label, {
              a: 28,
              b: 15,
              width: 1.8,
              color,
              labelColor: color,
              c: 53,
              labelSize: 9.5,
            }),
          ),
        );
    }
    if (mode === 'current') {
      return minorTicks(25, 5).concat(
        labelledFifths(['0mA', '2mA', '4mA', '6mA', '8mA', '10mA'], CRITICAL_MARK),
      );
    }
    const timeLabels = ['τ:0ms', '2ms', '4ms', '6ms', '8ms', '10ms'];
    // Sideways shifts that keep the time scale's labels apart: the end ones from the
    // capacitance labels beside them, 4ms and 6ms from the capacitor's leads.
    const timeLabelShift = [6, 0, -13, 13, 0, -8];
    return minorTicks(25, 5)
      .concat(labelledFifths(['0nF', '20nF', '40nF', '60nF', '80nF', '100nF']))
      .concat(
        timeLabels.map((label, i) =>
          majorTick(i / 5, label, {
            a: 54,
            b: 47,
            width: 1.3,
            color: '#9ea8ff',
            labelColor: '#9ea8ff',
            c: 65,
            labelSize: 8.8,
            dx: timeLabelShift[i],
          }),
        ),
      );
  }

  function dialZones(mode, subMode) {
    const z = (f1, f2, color, width = 6, opacity = 0.85) => ({ f1, f2, color, width, opacity });
    switch (mode) {
      case 'resistance':
        return [
          z(0, 0.04, '#60cdff', 6, 0.9),
          z(0.04, 0.72, '#6ccb5f'),
          z(0.72, 0.92, '#f7b93e'),
          z(0.92, 1.0, '#ff99a4', 7, 0.92),
        ];
      case 'voltage':
        if (subMode === 'bipolar') {
          return [
            z(0, 0.1, '#ff99a4', 6, 0.88),
            z(0.1, 0.48, '#9ea8ff', 6, 0.82),
            z(0.48, 0.52, '#60cdff', 8, 0.95),
            z(0.52, 0.9, '#6ccb5f', 6, 0.82),
            z(0.9, 1.0, '#ff99a4', 6, 0.88),
          ];
        }
        return [
          z(0, 0.16, 'rgba(255,255,255,0.28)', 6, 0.75),
          z(0.16, 0.55, '#6ccb5f'),
          z(0.55, 0.85, '#60cdff'),
          z(0.85, 1.0, '#ff99a4', 7, 0.9),
        ];
      case 'current':
        return [
          z(0, 0.08, '#60cdff'),
          z(0.08, 0.6, '#6ccb5f'),
          z(0.6, 0.85, '#f7b93e', 6, 0.88),
          z(0.85, 1.0, '#ff99a4', 7, 0.92),
        ];
      default:
        return [
          z(0, 0.05, 'rgba(255,255,255,0.28)', 6, 0.78),
          z(0.05, 0.35, '#60cdff'),
          z(0.35, 0.8, '#6ccb5f'),
          z(0.8, 1.0, '#9ea8ff', 7, 0.9),
        ];
    }
  }

  function drawDialInnerFeature(group, mode) {
    const arc = (f1, f2) => buildArcPath(DIAL_CX, DIAL_CY, INNER_RADIUS, f1, f2);
    if (mode === 'resistance') {
      svgChild(group, 'path', {
        d: arc(0, 1),
        fill: 'none',
        stroke: 'rgba(108, 203, 95, 0.22)',
        'stroke-width': 1.5,
        'stroke-dasharray': '4 3',
      });
    } else if (mode === 'current') {
      for (let s = 0; s < 20; s++) {
        svgChild(group, 'path', {
          id: 'currSeg_' + s,
          d: arc((s + 0.14) / 20, (s + 0.86) / 20),
          fill: 'none',
          stroke: SEGMENT_UNLIT,
          'stroke-width': 5,
        });
      }
    } else if (mode === 'capacitance') {
      svgChild(group, 'path', {
        d: arc(0, 1),
        fill: 'none',
        stroke: 'rgba(158, 168, 255, 0.28)',
        'stroke-width': 1.5,
      });
    }
  }

  function drawDialCenterSymbol(group, mode) {
    const y = mode === 'current' || mode === 'capacitance' ? 104 : 105;
    const g = svgChild(group, 'g', { transform: `translate(${DIAL_CX}, ${y})` });
    const line = (x1, y1, x2, y2, stroke, width, cap) =>
      svgChild(g, 'line', { x1, y1, x2, y2, stroke, 'stroke-width': width, 'stroke-linecap': cap || 'butt' });
    if (mode === 'resistance') {
      svgChild(g, 'polyline', {
        points: '-36,0 -22,0 -17,-6 -10,6 -3,-6 4,6 11,-6 17,6 22,0 36,0',
        fill: 'none',
        stroke: '#6ccb5f',
        'stroke-width': 1.8,
        'stroke-linecap': 'round',
        'stroke-linejoin': 'round',
      });
      svgChild(g, 'circle', { cx: -36, cy: 0, r: 2, fill: '#60cdff' });
      svgChild(g, 'circle', { cx: 36, cy: 0, r: 2, fill: '#60cdff' });
    } else if (mode === 'voltage') {
      line(-26, -3.5, 26, -3.5, '#60cdff', 2, 'round');
      for (const [x1, x2] of [[-26, -12], [-6, 6], [12, 26]]) line(x1, 3.5, x2, 3.5, '#60cdff', 1.6);
    } else if (mode === 'current') {
      line(-32, 0, -11, 0, '#f7b93e', 1.8);
      line(11, 0, 32, 0, '#f7b93e', 1.8);
      svgChild(g, 'circle', {
        cx: 0,
        cy: 0,
        r: 10.5,
        fill: 'rgba(247,185,62,0.1)',
        stroke: '#f7b93e',
        'stroke-width': 1.6,
      });
      svgChild(
        g,
        'text',
        {
          x: 0,
          y: 0,
          'text-anchor': 'middle',
          'dominant-baseline': 'central',
          'font-size': 9.5,
          'font-weight': 700,
          fill: '#f7b93e',
        },
        'A',
      );
    } else {
      line(-30, 0, -5, 0, '#9ea8ff', 1.8);
      line(5, 0, 30, 0, '#9ea8ff', 1.8);
      line(-5, -9, -5, 9, '#60cdff', 2.2, 'round');
      line(5, -9, 5, 9, '#60cdff', 2.2, 'round');
      svgChild(g, 'rect', {
        id: 'capDielectricFill',
        x: -3,
        y: -7,
        width: 6,
        height: 14,
        fill: 'rgba(96, 205, 255, 0.35)',
      });
    }
  }

  // Last values written, so an idle needle costs no DOM writes: the needle's angle in
  // hundredths of a degree, its place in tenths of a percent, the lit segments and the
  // dielectric's height and opacity.
  const needleView = { angle: -1, percent: -1, segmentsLit: -1, dielectric: -1 };
  // While the needle moves it changes every frame, so a frame's writes make no garbage:
  // the angle goes into the needle's rotation as a number and the percentages are texts
  // made once each.
  let needleRotation = null;
  const percentTexts = [];
  let currentSegments = [];
  let needleAnimationRunning = false;
  let shownMode = 'resistance';
  let targetNormalized = 0.0;
  let currentNormalized = 0.0;

  // Draws the face of `mode` with its `subMode`: zones, ticks, labels, inner feature and
  // centre symbol.
  function drawFace(mode, subMode) {
    shownMode = mode;
    const groups = ['gaugeZoneArcs', 'gaugeInnerFeature', 'gaugeTicks', 'gaugeCenterGraphic'].map(
      (id) => document.getElementById(id),
    );
    if (groups.some((g) => !g)) return;
    const [zones, inner, ticks, center] = groups;
    for (const g of groups) g.textContent = '';
    for (const zone of dialZones(mode, subMode)) {
      svgChild(zones, 'path', {
        class: 'gauge-zone',
        d: buildArcPath(DIAL_CX, DIAL_CY, DIAL_RADIUS, zone.f1, zone.f2),
        fill: 'none',
        stroke: zone.color,
        'stroke-width': zone.width,
        opacity: zone.opacity,
      });
    }
    drawDialInnerFeature(inner, mode);
    for (const tick of dialTicks(mode, subMode)) {
      const [x1, y1] = dialPoint(DIAL_RADIUS - tick.a, tick.f);
      const [x2, y2] = dialPoint(DIAL_RADIUS - tick.b, tick.f);
      svgChild(ticks, 'line', {
        class: 'gauge-tick ' + tick.kind,
        x1: x1.toFixed(1),
        y1: y1.toFixed(1),
        x2: x2.toFixed(1),
        y2: y2.toFixed(1),
        stroke: tick.color,
        'stroke-width': tick.width,
      });
      if (tick.label !== undefined) {
        const [lx, ly] = dialPoint(DIAL_RADIUS - (tick.c === undefined ? 37 : tick.c), tick.f);
        svgChild(
          ticks,
          'text',
          {
            class: 'gauge-label',
            x: (lx + (tick.dx === undefined ? 0 : tick.dx)).toFixed(1),
            y: (ly + 4).toFixed(1),
            'text-anchor': 'middle',
            'font-weight': 600,
            'font-size': tick.labelSize === undefined ? 11 : tick.labelSize,
            fill: tick.labelColor === undefined ? TICK_LABEL_COLOR : tick.labelColor,
          },
          tick.label,
        );
      }
    }
    drawDialCenterSymbol(center, mode);
    currentSegments = [];
    for (let s = 0; s < 20; s++) {
      const seg = document.getElementById('currSeg_' + s);
      if (seg) currentSegments.push(seg);
    }
    needleView.segmentsLit = -1;
    needleView.dielectric = -1;
    // The new dial's load bar or dielectric shows the needle's place on the next frame.
    wakeNeedle();
  }

  function segmentColor(s) {
    return s >= 17 ? '#ff99a4' : s >= 12 ? '#f7b93e' : '#6ccb5f';
  }

  // The rotation of the markup's "translate(...) rotate(...)", which the needle keeps.
  function rotationOf(needle) {
    const list = needle.transform && needle.transform.baseVal;
    if (!list || list.numberOfItems < 2) return null;
    const rotation = list.getItem(1);
    return rotation.type === SVGTransform.SVG_TRANSFORM_ROTATE ? rotation : null;
  }

  function percentText(tenths) {
    let text = percentTexts[tenths];
    if (text === undefined) {
      text = (tenths / 10).toFixed(1) + '% FS';
      percentTexts[tenths] = text;
    }
    return text;
  }

  function showNeedleAngle(fraction) {
    const angle = Math.round(fraction * 18000);
    if (angle === needleView.angle) return;
    const needle = document.getElementById('needleGroup');
    if (!needle) return;
    if (needleRotation === null) needleRotation = rotationOf(needle);
    if (needleRotation) needleRotation.setRotate(angle / 100, 0, 0);
    else needle.setAttribute('transform', `translate(220, 190) rotate(${(angle / 100).toFixed(2)})`);
    needleView.angle = angle;
  }

  function showLoadBar(fraction) {
    const lit = Math.round(fraction * 20);
    if (lit === needleView.segmentsLit) return;
    for (let s = 0; s < currentSegments.length; s++) {
      currentSegments[s].setAttribute('stroke', s < lit ? segmentColor(s) : SEGMENT_UNLIT);
    }
    needleView.segmentsLit = lit;
  }

  function showDielectric(fraction) {
    const h = Math.max(2, Math.round(fraction * 14));
    const opacity = Math.round((0.22 + 0.65 * fraction) * 100);
    const key = h * 1000 + opacity;
    if (key === needleView.dielectric) return;
    const rect = document.getElementById('capDielectricFill');
    if (rect) {
      rect.setAttribute('height', String(h));
      rect.setAttribute('y', String(7 - h));
      rect.setAttribute('fill', `rgba(96, 205, 255, ${(opacity / 100).toFixed(2)})`);
    }
    needleView.dielectric = key;
  }

  function stepNeedle() {
    const d = targetNormalized - currentNormalized;
    if (Math.abs(d) > 0.0005 && !lessMotion.matches) currentNormalized += d * 0.16;
    else currentNormalized = targetNormalized;
    const fraction = clamp01(currentNormalized);
    showNeedleAngle(fraction);
    const percent = Math.round(fraction * 1000);
    if (percent !== needleView.percent) {
      setText('gaugePercent', percentText(percent));
      needleView.percent = percent;
    }
    if (shownMode === 'current') showLoadBar(fraction);
    else if (shownMode === 'capacitance') showDielectric(fraction);
  }

  // The needle moves on animation frames while it is away from its target and rests
  // without frame work once there, so an idle page costs nothing per frame.
  function startNeedle() {
    needleAnimationRunning = true;
    wakeNeedle();
  }

  function wakeNeedle() {
    if (needleAnimationRunning) frames.schedule('needle', needleFrame);
  }

  function needleFrame() {
    stepNeedle();
    if (currentNormalized !== targetNormalized) wakeNeedle();
  }

  function setNeedleTarget(fraction) {
    targetNormalized = fraction;
    wakeNeedle();
  }

  function needle() {
    return { at: currentNormalized, target: targetNormalized };
  }

  return Object.freeze({ drawFace, startNeedle, setNeedleTarget, needle, arcPath: buildArcPath });
};
