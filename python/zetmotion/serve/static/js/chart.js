import { setRate } from './live.js';
import { header, inUnits, scaled, shown, title, unitOf } from './axis.js';

// Live chart of one drive: command and actual position, following error and
// velocity over the last 10 s; pause, and save what is shown as CSV or PNG.
// Samples are stored as they come; drawing happens on animation frames at a rate
// that drops when drawing falls behind, so keep-alives and the jog's release
// (handled on the page's main thread) never wait long behind the chart.
const WINDOW_S = 10;
const AXIS = 90;           // px of every value axis: 7-digit labels fit, and the time axes line up
const DRAW_HZ = [30, 15, 8, 4];
// The package's CSV header (zetmotion.Trace.from_csv reads what this page saves); a drive
// with a scale adds each column in its unit, "actual (mm)", as Trace.to_csv does.
const columns = ['t', 'command', 'actual', 'following_error', 'velocity'];
const KINDS = ['position', 'position', 'position', 'velocity'];
let axis = {};   // the drive's (axis.js): the charts' units
let data = columns.map(() => []);
let paused = false;
let charts = [];
let drawLevel = 0;         // index into DRAW_HZ
let lastDraw = 0;
let pending = false;
let slowDraws = 0;
let fastDraws = 0;

// The time axis always spans the last 10 s, so the trace scrolls at a steady pace.
const xRange = (u, min, max) => [Math.max(0, max - WINDOW_S), Math.max(max, WINDOW_S)];
// The error and the velocity share a chart with an axis each. Different room
// above their peaks keeps the two apart when both hold steady during a move
// (with the same room they would be drawn on top of each other).
const roomy = (factor) => (u, min, max) => [Math.min(0, min * factor), Math.max(1, max * factor)];
const cursor = { points: { show: false }, sync: { key: 'drive-charts' } };   // one time cursor on both
const valueAxis = (label, extra = {}) => ({ label, size: AXIS, labelGap: 4, ...extra });

function makeCharts() {
  if (typeof uPlot === 'undefined') return [];
  const width = () => Math.max(300, document.getElementById('tab-chart').clientWidth - 10);
  const position = new uPlot({
    width: width(), height: 230, title: header('Position', unitOf(axis)),
    scales: { x: { time: false, range: xRange } },
    cursor,
    // A right axis without labels keeps the plot as wide as the one below.
    axes: [{ label: 'time (s)' }, valueAxis(header('position', unitOf(axis))),
      valueAxis('', { side: 1, grid: { show: false }, values: (u, vals) => vals.map(() => '') })],
    series: [{}, { label: 'command', stroke: '#2563eb', width: 2, points: { show: false } },
      { label: 'actual', stroke: '#16a34a', width: 2, dash: [6, 3], points: { show: false } }],
  }, [[], [], []], document.getElementById('chart-position'));
  const error = new uPlot({
    width: width(), height: 190, title: 'Following error and velocity',
    scales: { x: { time: false, range: xRange }, y: { range: roomy(1.6) }, vel: { range: roomy(1.1) } },
    cursor,
    axes: [{ label: 'time (s)' }, valueAxis(header('error', unitOf(axis))),
      valueAxis(header('velocity', unitOf(axis, 'velocity')), { scale: 'vel', side: 1, grid: { show: false } })],
    series: [{}, { label: 'following error', stroke: '#dc2626', width: 2, points: { show: false } },
      { label: 'velocity', stroke: '#d97706', width: 2, dash: [6, 3], scale: 'vel', points: { show: false } }],
  }, [[], [], []], document.getElementById('chart-error'));
  window.addEventListener('resize', () => { for (const c of charts) c.setSize({ width: width(), height: c.height }); });
  return [position, error];
}

function drawNow() {
  if (!charts.length) charts = makeCharts();
  if (!charts.length || paused) return;
  const started = performance.now();
  const [t, cmd, act, err, vel] = scaled(axis) ? data.map((col, i) => (i ? col.map((v) => inUnits(axis, v)) : col)) : data;
  charts[0].setData([t, cmd, act]);
  charts[1].setData([t, err, vel]);
  // uPlot draws in a microtask queued by setData: this one runs after it.
  queueMicrotask(() => pace(performance.now() - started));
}

// Drawing that takes a good part of its frame budget lowers the rate; quick ones raise it.
function pace(took) {
  const budget = 1000 / DRAW_HZ[drawLevel];
  if (took > budget / 3) { fastDraws = 0; if (++slowDraws >= 3 && drawLevel < DRAW_HZ.length - 1) { drawLevel++; slowDraws = 0; } }
  else if (took < budget / 10) { slowDraws = 0; if (++fastDraws >= 60 && drawLevel > 0) { drawLevel--; fastDraws = 0; } }
  document.getElementById('tab-chart').dataset.drawRate = DRAW_HZ[drawLevel];   // shown to tests
}

// At most one draw per animation frame and per period of the current rate.
function draw() {
  if (pending) return;
  pending = true;
  requestAnimationFrame((now) => {
    pending = false;
    if (now - lastDraw < 1000 / DRAW_HZ[drawLevel]) { setTimeout(draw, 1000 / DRAW_HZ[drawLevel] - (now - lastDraw)); return; }
    lastDraw = now;
    drawNow();
  });
}

// The drive's axis: the charts are made anew with its units.
export function setAxis(next) {
  axis = next;
  for (const c of charts) c.destroy();
  charts = [];
  draw();
}

export function reset() {
  data = columns.map(() => []);
  draw();
}

export function add(t, s) {
  const row = [t, s.command, s.actual, s.error, s.velocity];
  row.forEach((v, i) => data[i].push(v));
  while (data[0].length && data[0][0] < t - WINDOW_S) for (const col of data) col.shift();
  draw();
}

export function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

export function bind(currentDrive) {
  const rate = document.getElementById('live-rate');
  rate.onchange = () => setRate(Number(rate.value));
  const pause = document.getElementById('chart-pause');
  pause.onclick = () => {
    paused = !paused;
    pause.textContent = paused ? 'Resume' : 'Pause';
    drawNow();
  };
  const stem = () => { const d = currentDrive(); return `drive-${d.port}-${d.slave}`; };
  document.getElementById('chart-csv').onclick = () => {
    const inUnit = scaled(axis) ? columns.slice(1).map((name, k) => header(name, unitOf(axis, KINDS[k]))) : [];
    const lines = [[...columns, ...inUnit].join(',')];
    for (let i = 0; i < data[0].length; i++) {
      const row = columns.map((_, c) => data[c][i]);
      lines.push([...row, ...(inUnit.length ? row.slice(1).map((v) => shown(axis, v)) : [])].join(','));
    }
    download(`${stem()}.csv`, new Blob([lines.join('\n') + '\n'], { type: 'text/csv' }));
  };
  // The PNG: a title (drive, time), then each chart under its own title and legend.
  document.getElementById('chart-png').onclick = () => {
    if (!charts.length) return;
    const canvases = charts.map((c) => c.root.querySelector('canvas'));
    const HEAD = 36, BAND = 26;
    const out = document.createElement('canvas');
    out.width = Math.max(...canvases.map((c) => c.width));
    out.height = HEAD + canvases.reduce((h, c) => h + c.height + BAND, 0);
    const ctx = out.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, out.width, out.height);
    const d = currentDrive();
    ctx.fillStyle = '#111827';
    ctx.font = 'bold 18px sans-serif';
    ctx.fillText(`zetmotion: ${title(axis, d.port, d.slave)}, ${new Date().toLocaleString()}`, 10, 24);
    let y = HEAD;
    charts.forEach((chart, i) => {
      ctx.font = 'bold 14px sans-serif';
      ctx.fillStyle = '#111827';
      ctx.fillText(chart.root.querySelector('.u-title').textContent, 10, y + 17);
      let x = 10 + ctx.measureText(chart.root.querySelector('.u-title').textContent).width + 20;
      ctx.font = '13px sans-serif';
      chart.series.forEach((s, k) => {
        if (k === 0) return;
        ctx.fillStyle = typeof s.stroke === 'function' ? s.stroke(chart, k) : s.stroke;
        ctx.fillRect(x, y + 9, 18, 4);
        ctx.fillStyle = '#111827';
        ctx.fillText(s.label, x + 24, y + 17);
        x += 24 + ctx.measureText(s.label).width + 18;
      });
      ctx.drawImage(canvases[i], 0, y + BAND);
      y += BAND + canvases[i].height;
    });
    out.toBlob((blob) => download(`${stem()}.png`, blob));
  };
}
