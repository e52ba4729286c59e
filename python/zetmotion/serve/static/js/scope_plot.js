// The scope's chart: one uPlot with a scale for each kind of signal (positions,
// following error, velocities, bits), the trigger at t = 0 with the part before it
// shaded, two vertical cursors A and B that snap to samples (drag them, or type
// their times), zoom (drag a box, or the wheel; double click shows it all) and pan
// (shift + wheel, or pan()), and a PNG of what is shown with names and units.
// A second capture may lie over the first (same scales, times from each one's
// trigger, lighter dotted lines named "#N ..."). SpectrumPlot draws amplitude
// spectra, LinesPlot the tuning aid's following errors.

const COLORS = {
  command_pos: '#2563eb', actual_pos: '#16a34a', following_error: '#dc2626',
  command_vel: '#9333ea', actual_vel: '#d97706',
};
const SCALES = {
  command_pos: 'pos', actual_pos: 'pos', following_error: 'err', command_vel: 'vel', actual_vel: 'vel',
};
// Each value axis is named with the unit of its channels (counts, or the drive's: axis.js).
const AXES = {
  pos: { label: 'position', side: 3 },
  err: { label: 'following error', side: 1 },
  vel: { label: 'velocity', side: 1 },
};
const CURSOR_COLORS = { a: '#0f766e', b: '#be185d' };
const GRAB_PX = 6;

export const seriesLabel = (c) => `${c.label} (${c.unit})`;
export const colorOf = (c) => COLORS[c.name] || '#475569';
const OVERLAY_ALPHA = '99';   // the overlay's colours, lighter

// Several series on x values of their own as one uPlot data table: the union of
// the x values, and null where a series has no sample.
export function merged(xs, ys) {
  if (xs.length === 1) return [xs[0], ...ys[0]];
  const all = [...new Set(xs.flat())].sort((a, b) => a - b);
  const at = new Map(all.map((x, i) => [x, i]));
  const columns = [];
  xs.forEach((x, k) => {
    for (const values of ys[k]) {
      const column = new Array(all.length).fill(null);
      x.forEach((v, i) => { column[at.get(v)] = values[i]; });
      columns.push(column);
    }
  });
  return [all, ...columns];
}

// Index of the sample nearest to time t (times ascending).
function nearest(times, t) {
  let lo = 0;
  let hi = times.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= t) lo = mid; else hi = mid;
  }
  return Math.abs(times[hi] - t) < Math.abs(times[lo] - t) ? hi : lo;
}

export class ScopePlot {
  constructor(root, onCursor) {
    this.root = root;
    this.onCursor = onCursor;
    this.u = null;
    this.capture = null;
    this.cursor = { a: 0, b: 0 };   // sample indices
    this.dragging = null;
  }

  get times() { return this.capture.times; }

  time(which) { return this.times[this.cursor[which]]; }

  show(capture, overlay = null) {
    const names = (c) => (c ? c.channels.map((x) => x.name).join() : '');
    const signature = `${names(capture)}|${names(overlay)}|${overlay ? overlay.number : ''}`;
    const same = this.u && this.capture && this.signature === signature;
    const oldTimes = this.capture && this.capture.times;
    // A zoom stays for the next capture of the same channels (normal mode).
    const zoom = this.u && this.capture && this.zoomed() ? this.range() : null;
    this.capture = capture;
    this.overlay = overlay;
    this.signature = signature;
    const shown = [capture, overlay].filter(Boolean);
    const data = merged(shown.map((c) => c.times), shown.map((c) => c.channels.map((ch) => ch.values)));
    if (same) {
      this.u.setData(data);
    } else {
      if (this.u) this.u.destroy();
      this.u = this.make(capture, data, overlay);
    }
    if (zoom) this.setRange(...zoom);
    // Cursors keep their times when still inside the capture; else a quarter and three quarters in.
    const n = capture.times.length - 1;
    for (const [which, at] of [['a', 0.25], ['b', 0.75]]) {
      const t = oldTimes ? oldTimes[this.cursor[which]] : undefined;
      const inside = t !== undefined && t >= capture.times[0] && t <= capture.times[n];
      this.cursor[which] = inside ? nearest(capture.times, t) : Math.round(n * at);
    }
    if (same) this.u.redraw();   // a new chart draws itself once its data is in
    this.onCursor();
  }

  // The legend's entries: the capture's channels, then the overlay's.
  legend() {
    const own = this.capture.channels.map((c) => ({ text: seriesLabel(c), color: colorOf(c) }));
    const over = this.overlay ? this.overlay.channels.map((c) => ({
      text: `#${this.overlay.number} ${seriesLabel(c)}`, color: colorOf(c) + OVERLAY_ALPHA, dotted: true,
    })) : [];
    return [...own, ...over];
  }

  make(capture, data, overlay) {
    const width = Math.max(320, this.root.clientWidth || this.root.parentElement.clientWidth - 10);
    const channels = [...capture.channels, ...(overlay ? overlay.channels : [])];
    const used = new Set(channels.map((c) => SCALES[c.name] || 'bit'));
    const onlyBits = used.size === 1 && used.has('bit');
    // Different room above each scale's peak keeps lines that hold steady at their
    // peaks (error and velocity during a move) apart; bits keep to the bottom band.
    const roomy = (factor) => (plot, min, max) => [Math.min(0, min * factor), Math.max(1, max * factor)];
    const scales = {
      x: { time: false }, err: { range: roomy(1.6) }, vel: { range: roomy(1.15) },
      bit: { range: onlyBits ? [-0.1, 1.1] : [-0.1, 6] },
    };
    const axes = [{ label: 'time from the trigger (s)' }];
    for (const [scale, axis] of Object.entries(AXES)) {
      if (used.has(scale)) {
        const unit = channels.find((c) => SCALES[c.name] === scale).unit;
        axes.push({ scale, label: `${axis.label} (${unit})`, side: axis.side, size: 70, grid: { show: axes.length === 1 } });
      }
    }
    const stepped = uPlot.paths && uPlot.paths.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined;
    const line = (c, over) => {
      const s = { label: over ? `#${overlay.number} ${seriesLabel(c)}` : seriesLabel(c),
        stroke: colorOf(c) + (over ? OVERLAY_ALPHA : ''), width: 1.5, scale: SCALES[c.name] || 'bit',
        points: { show: false }, spanGaps: true };
      if (over) s.dash = [2, 3];
      else if (c.name.startsWith('command')) s.dash = [6, 3];
      if (!SCALES[c.name] && stepped) s.paths = stepped;
      return s;
    };
    const series = [{ label: 'time (s)' }, ...capture.channels.map((c) => line(c, false)),
      ...(overlay ? overlay.channels.map((c) => line(c, true)) : [])];
    const u = new uPlot({
      width, height: 340, scales, axes, series,
      cursor: { y: false, drag: { x: true, y: false }, points: { show: false } },
      hooks: {
        draw: [(plot) => this.marks(plot)],
        // The time shown, on the element too (for scripts and tests that point at the chart).
        setScale: [(plot, key) => {
          if (key === 'x') Object.assign(this.root.dataset, { min: plot.scales.x.min, max: plot.scales.x.max });
        }],
      },
    }, data, this.root);
    this.bindMouse(u);
    return u;
  }

  // Trigger line, the shaded part before it, and the cursors, on the chart's canvas
  // (so they are in the PNG too).
  marks(u) {
    const { ctx } = u;
    const { top, height, left, width } = u.bbox;
    const x = (t) => u.valToPos(t, 'x', true);
    const clip = (v) => Math.min(left + width, Math.max(left, v));
    const dpr = u.ctx.canvas.width / u.width;
    ctx.save();
    const start = clip(x(this.times[0]));
    const zero = clip(x(0));
    ctx.fillStyle = 'rgba(100, 116, 139, 0.08)';
    ctx.fillRect(start, top, zero - start, height);
    ctx.font = `${11 * dpr}px sans-serif`;
    const line = (px, color, dash, label) => {
      if (px < left || px > left + width) return;
      ctx.strokeStyle = color;
      ctx.fillStyle = color;
      ctx.lineWidth = 1.5 * dpr;
      ctx.setLineDash(dash.map((d) => d * dpr));
      ctx.beginPath();
      ctx.moveTo(px, top);
      ctx.lineTo(px, top + height);
      ctx.stroke();
      ctx.fillText(label, px + 3 * dpr, top + 12 * dpr);
    };
    line(x(0), '#64748b', [4, 3], 'T');
    for (const which of ['a', 'b']) line(x(this.time(which)), CURSOR_COLORS[which], [], which.toUpperCase());
    ctx.restore();
  }

  bindMouse(u) {
    const over = u.over;
    const at = (e) => e.clientX - over.getBoundingClientRect().left;
    const grabbed = (e) => ['a', 'b'].find((w) => Math.abs(u.valToPos(this.time(w), 'x') - at(e)) <= GRAB_PX);
    // Capturing on the root: a press on a cursor drags it instead of starting a zoom box.
    u.root.addEventListener('mousedown', (e) => {
      if (!over.contains(e.target)) return;
      const which = grabbed(e);
      if (!which) return;
      this.dragging = which;
      e.stopPropagation();
      e.preventDefault();
    }, true);
    over.addEventListener('mousemove', (e) => {
      over.style.cursor = this.dragging || grabbed(e) ? 'ew-resize' : '';
    });
    document.addEventListener('mousemove', (e) => {
      if (!this.dragging || this.u !== u) return;
      const x = Math.min(over.clientWidth, Math.max(0, at(e)));
      this.setCursor(this.dragging, u.posToVal(x, 'x'));
    });
    document.addEventListener('mouseup', () => { this.dragging = null; });
    over.addEventListener('wheel', (e) => {
      e.preventDefault();
      if (e.shiftKey) this.pan(Math.sign(e.deltaY || e.deltaX) * 0.1);
      else this.zoom(e.deltaY > 0 ? 1.25 : 0.8, u.posToVal(at(e), 'x'));
    }, { passive: false });
  }

  setCursor(which, t) {
    if (!this.capture) return;
    this.cursor[which] = nearest(this.times, t);
    this.u.redraw();
    this.onCursor();
  }

  range() { return [this.u.scales.x.min, this.u.scales.x.max]; }

  zoomed() {
    const [min, max] = this.range();
    return min > this.times[0] || max < this.times[this.times.length - 1];
  }

  setRange(min, max) {
    const first = this.times[0];
    const last = this.times[this.times.length - 1];
    const span = Math.min(max - min, last - first);
    const lo = Math.min(Math.max(min, first), last - span);
    this.u.setScale('x', { min: lo, max: lo + span });
  }

  zoom(factor, centre) {
    if (!this.u) return;
    const [min, max] = this.range();
    this.setRange(centre - (centre - min) * factor, centre + (max - centre) * factor);
  }

  pan(fraction) {
    if (!this.u) return;
    const [min, max] = this.range();
    const step = (max - min) * fraction;
    this.setRange(min + step, max + step);
  }

  whole() {
    if (this.u) this.setRange(this.times[0], this.times[this.times.length - 1]);
  }

  resize() {
    if (this.u) this.u.setSize({ width: Math.max(320, this.root.clientWidth), height: this.u.height });
  }

  // The chart as a PNG: title lines above, a legend of the channels with their
  // units, and text lines (the cursors) below.
  png(title, below) {
    const chart = this.u.ctx.canvas;
    const dpr = chart.width / this.u.width;
    const lineH = 18 * dpr;
    const legend = this.legend();
    const out = document.createElement('canvas');
    out.width = chart.width;
    out.height = chart.height + lineH * (title.length + Math.ceil(legend.length / 3) + below.length + 1);
    const ctx = out.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, out.width, out.height);
    ctx.fillStyle = '#111827';
    ctx.textBaseline = 'middle';
    let y = lineH * 0.6;
    title.forEach((text, i) => {
      ctx.font = `${i ? '' : 'bold '}${13 * dpr}px sans-serif`;
      ctx.fillText(text, 10 * dpr, y);
      y += lineH;
    });
    ctx.drawImage(chart, 0, y);
    y += chart.height + lineH * 0.5;
    ctx.font = `${12 * dpr}px sans-serif`;
    const column = out.width / 3;
    legend.forEach((entry, i) => {
      const x = 10 * dpr + (i % 3) * column;
      const row = y + Math.floor(i / 3) * lineH;
      ctx.fillStyle = entry.color;
      if (entry.dotted) {
        for (let d = 0; d < 18; d += 5) ctx.fillRect(x + d * dpr, row - 2 * dpr, 2 * dpr, 4 * dpr);
      } else {
        ctx.fillRect(x, row - 2 * dpr, 18 * dpr, 4 * dpr);
      }
      ctx.fillStyle = '#111827';
      ctx.fillText(entry.text, x + 24 * dpr, row);
    });
    y += Math.ceil(legend.length / 3) * lineH;
    ctx.font = `${12 * dpr}px monospace`;
    for (const text of below) {
      ctx.fillText(text, 10 * dpr, y);
      y += lineH;
    }
    return new Promise((resolve) => out.toBlob(resolve, 'image/png'));
  }
}

// Lines over one x axis, or over x values of their own (merged): the tuning aid's
// measured and predicted following error, the spectra.
export class LinesPlot {
  constructor(root) {
    this.root = root;
    this.u = null;
  }

  clear() {
    if (this.u) this.u.destroy();
    this.u = null;
  }

  // lines: [{label, values, color, dash}]; xs: one x array, or one per line.
  show(xs, lines, xLabel, yLabel) {
    this.clear();
    const width = Math.max(320, this.root.clientWidth || this.root.parentElement.clientWidth - 10);
    const data = Array.isArray(xs[0]) ? merged(xs, lines.map((l) => [l.values])) : [xs, ...lines.map((l) => l.values)];
    const series = [{ label: xLabel }, ...lines.map((l) => ({
      label: l.label, stroke: l.color, width: 1.5, spanGaps: true, points: { show: false },
      ...(l.dash ? { dash: l.dash } : {}),
    }))];
    this.u = new uPlot({
      width, height: 220, series, scales: { x: { time: false } },
      axes: [{ label: xLabel }, { label: yLabel, size: 70 }], cursor: { y: false, points: { show: false } },
    }, data, this.root);
  }

  resize() {
    if (this.u) this.u.setSize({ width: Math.max(320, this.root.clientWidth), height: this.u.height });
  }
}

// Amplitude spectra (from the server's scope/captures/N/spectrum), one line each,
// on a frequency axis; the first in its channel's colour, an overlay's lighter.
export class SpectrumPlot extends LinesPlot {
  show(spectra) {
    super.show(spectra.map((s) => s.frequencies), spectra.map((s, i) => ({
      label: `#${s.number} ${s.label} (${s.unit})`, values: s.amplitudes,
      color: colorOf({ name: s.channel }) + (i ? OVERLAY_ALPHA : ''), dash: i ? [2, 3] : null,
    })), 'frequency (Hz)', `amplitude (${spectra[0].unit})`);
    this.root.dataset.peak = spectra[0].peak_frequency;
  }
}

// The frequency response (the server's scope/bode): gain and phase over a
// logarithmic frequency axis, one chart above the other, the measured points
// joined.
export class BodePlot {
  constructor(root) {
    this.root = root;
    this.plots = [];
  }

  clear() {
    for (const u of this.plots) u.destroy();
    this.plots = [];
    delete this.root.dataset.points;
  }

  show(points) {
    this.clear();
    if (!points.length) return;
    const width = Math.max(320, this.root.clientWidth || this.root.parentElement.clientWidth - 10);
    const f = points.map((p) => p.frequency);
    const one = (label, values, color, unit) => new uPlot({
      width, height: 180,
      // Whole decades, so the axis names at least two of them.
      scales: { x: { time: false, distr: 3, log: 10, range: (u, lo, hi) => [10 ** Math.floor(Math.log10(lo)), 10 ** Math.ceil(Math.log10(hi) + 1e-9)] } },
      series: [{ label: 'frequency (Hz)' }, {
        label, stroke: color, width: 1.5, points: { show: true, size: 7, fill: color },
      }],
      axes: [{ label: 'frequency (Hz)' }, { label: unit, size: 70 }], cursor: { y: false },
    }, [f, values], this.root);
    this.plots = [
      one('gain (dB)', points.map((p) => p.gain_db), '#2563eb', 'gain (dB)'),
      one('phase (degrees)', points.map((p) => p.phase_deg), '#dc2626', 'phase (degrees)'),
    ];
    this.root.dataset.points = points.length;
  }

  resize() {
    const width = Math.max(320, this.root.clientWidth);
    for (const u of this.plots) u.setSize({ width, height: u.height });
  }
}
