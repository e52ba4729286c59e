import { setRate } from './live.js';

// Live chart of one drive: command and actual position, following error and
// velocity over the last 10 s; pause, and save what is shown as CSV or PNG.
const WINDOW_S = 10;
const columns = ['time_s', 'command', 'actual', 'following_error', 'velocity'];
let data = columns.map(() => []);
let paused = false;
let charts = [];

// The time axis always spans the last 10 s, so the trace scrolls at a steady pace.
const xRange = (u, min, max) => [Math.max(0, max - WINDOW_S), Math.max(max, WINDOW_S)];
// The error and the velocity share a chart with an axis each. Different room
// above their peaks keeps the two apart when both hold steady during a move
// (with the same room they would be drawn on top of each other).
const roomy = (factor) => (u, min, max) => [Math.min(0, min * factor), Math.max(1, max * factor)];

function makeCharts() {
  if (typeof uPlot === 'undefined') return [];
  const width = () => Math.max(300, document.getElementById('tab-chart').clientWidth - 10);
  const position = new uPlot({
    width: width(), height: 230, title: 'Position',
    scales: { x: { time: false, range: xRange } },
    cursor: { points: { show: false } },
    axes: [{ label: 's' }, { label: 'counts', size: 70 }],
    series: [{}, { label: 'command', stroke: '#2563eb', width: 2, points: { show: false } },
      { label: 'actual', stroke: '#16a34a', width: 2, dash: [6, 3], points: { show: false } }],
  }, [[], [], []], document.getElementById('chart-position'));
  const error = new uPlot({
    width: width(), height: 190, title: 'Following error and velocity',
    scales: { x: { time: false, range: xRange }, y: { range: roomy(1.6) }, vel: { range: roomy(1.1) } },
    cursor: { points: { show: false } },
    axes: [{ label: 's' }, { label: 'error', size: 60 }, { scale: 'vel', side: 1, label: 'velocity', size: 70, grid: { show: false } }],
    series: [{}, { label: 'following error', stroke: '#dc2626', width: 2, points: { show: false } },
      { label: 'velocity', stroke: '#d97706', width: 2, dash: [6, 3], scale: 'vel', points: { show: false } }],
  }, [[], [], []], document.getElementById('chart-error'));
  window.addEventListener('resize', () => { for (const c of charts) c.setSize({ width: width(), height: c.height }); });
  return [position, error];
}

function draw() {
  if (!charts.length) charts = makeCharts();
  if (!charts.length || paused) return;
  const [t, cmd, act, err, vel] = data;
  charts[0].setData([t, cmd, act]);
  charts[1].setData([t, err, vel]);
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
    draw();
  };
  const stem = () => { const d = currentDrive(); return `drive-${d.port}-${d.slave}`; };
  document.getElementById('chart-csv').onclick = () => {
    const lines = [columns.join(',')];
    for (let i = 0; i < data[0].length; i++) lines.push(columns.map((_, c) => data[c][i]).join(','));
    download(`${stem()}.csv`, new Blob([lines.join('\n') + '\n'], { type: 'text/csv' }));
  };
  document.getElementById('chart-png').onclick = () => {
    if (!charts.length) return;
    const canvases = charts.map((c) => c.root.querySelector('canvas'));
    const out = document.createElement('canvas');
    out.width = Math.max(...canvases.map((c) => c.width));
    out.height = canvases.reduce((h, c) => h + c.height, 0);
    const ctx = out.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, out.width, out.height);
    let y = 0;
    for (const c of canvases) { ctx.drawImage(c, 0, y); y += c.height; }
    out.toBlob((blob) => download(`${stem()}.png`, blob));
  };
}
