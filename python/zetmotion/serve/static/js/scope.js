// The Scope tab: the server samples the drive (period, length, pre-trigger,
// trigger, single or normal mode) and sends each finished capture as one block,
// which this page asks for with a long poll while the tab is open. Below the
// chart: the cursors' times, each channel's values at A and B and their
// difference, and the move's figures; the capture saves as CSV and PNG.
import { get, post, drivePath } from './api.js';
import { attempt } from './notice.js';
import { INT32, readDecimal, readNumber } from './fields.js';
import { download } from './chart.js';
import { ScopePlot, seriesLabel } from './scope_plot.js';

const SIGNALS = [
  ['command_pos', 'command position', true], ['actual_pos', 'actual position', true],
  ['following_error', 'following error', true], ['command_vel', 'command velocity', false],
  ['actual_vel', 'actual velocity', true],
];
const STATES = {
  idle: 'idle', armed: 'armed: waiting for the trigger', triggered: 'triggered: capturing',
  done: 'capture complete', stopped: 'stopped', failed: 'failed',
};

const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const round = (x) => Math.round(x * 1000) / 1000;
const ms = (s) => `${round(s * 1000)} ms`;

let currentDrive = () => null;
let plot = null;
let capture = null;
let shownKey = null;
let known = 0;        // number of the last capture shown

function panel() {
  const checks = SIGNALS.map(([name, label, on]) =>
    `<label><input type="checkbox" id="scope-ch-${name}" data-channel="${name}"${on ? ' checked' : ''}> ${label}</label>`).join('');
  const signals = SIGNALS.map(([name, label]) => `<option value="${name}">${label}</option>`).join('');
  return `
    <div class="scope-controls">
      <div class="row">${checks}
        <label>Bit <select id="scope-bit-kind"><option value="">none</option><option value="input">input</option><option value="output">output</option></select></label>
        <input id="scope-bit" type="number" min="0" max="31" value="0" class="scope-small" title="bit number">
      </div>
      <div class="row">
        <label>Period <input id="scope-period" type="number" min="1" value="5" class="scope-small"> ms</label>
        <label>Length <input id="scope-length" type="number" min="0.01" step="0.01" value="1" class="scope-small"> s</label>
        <label>Pre-trigger <input id="scope-pre" type="number" min="0" max="95" value="25" class="scope-small"> %</label>
        <label>Mode <select id="scope-mode"><option value="single">single</option><option value="normal">normal</option></select></label>
        <label>In-position window <input id="scope-window" type="number" min="0" value="10" class="scope-small"> counts</label>
      </div>
      <div class="row">
        <label>Trigger <select id="scope-source"><option value="move">move start</option><option value="level">level</option><option value="alarm">alarm</option><option value="manual">manual only</option></select></label>
        <span id="scope-level-set" hidden>
          <select id="scope-signal">${signals}<option value="bit">the bit</option></select>
          <select id="scope-edge"><option value="rising">rising</option><option value="falling">falling</option></select>
          <label>through <input id="scope-level" type="number" value="0" step="any"></label>
        </span>
      </div>
      <div class="row">
        <button id="scope-arm" class="scope-arm">Arm</button>
        <button id="scope-stop">Stop</button>
        <button id="scope-trigger" disabled>Trigger now</button>
        <span id="scope-state" class="scope-state" data-state="idle">idle</span>
        <span class="scope-gap"></span>
        <button id="scope-whole" title="or double click the chart">Whole capture</button>
        <button id="scope-left" title="or shift + wheel">&#9664;</button>
        <button id="scope-right" title="or shift + wheel">&#9654;</button>
        <button id="scope-csv" disabled>Save CSV</button>
        <button id="scope-png" disabled>Save PNG</button>
      </div>
    </div>
    <div id="scope-info" class="hint">No capture yet: choose a trigger and arm.</div>
    <div id="scope-chart" class="scope-chart"></div>
    <div class="scope-below">
      <div>
        <div class="row">
          <label>Cursor A <input id="scope-a" type="number" step="any" class="scope-cursor-a"> ms</label>
          <label>Cursor B <input id="scope-b" type="number" step="any" class="scope-cursor-b"> ms</label>
          <span>B &minus; A <output id="scope-dt">-</output></span>
        </div>
        <table class="grid" id="scope-readout"><thead><tr><th>Channel</th><th class="num">A</th><th class="num">B</th><th class="num">B &minus; A</th></tr></thead><tbody></tbody></table>
      </div>
      <dl id="scope-figures" class="scope-figures"></dl>
    </div>`;
}

// The settings in the panel, each field checked: a blank or malformed one is refused
// with its name (FieldError), never sent as 0 or as a bit it does not name.
function settings() {
  const channels = SIGNALS.map(([name]) => name).filter((name) => $(`scope-ch-${name}`).checked);
  const kind = $('scope-bit-kind').value;
  const bit = kind ? `${kind}:${readNumber($('scope-bit'), 'Bit', [0, 31])}` : null;
  if (bit) channels.push(bit);
  const signal = $('scope-signal').value === 'bit' ? bit || 'input:0' : $('scope-signal').value;
  const source = $('scope-source').value;
  return {
    channels,
    period_ms: readNumber($('scope-period'), 'Period', [1, 1000]),
    duration_s: readDecimal($('scope-length'), 'Length', [0.001, 3600]),
    pre_trigger: readDecimal($('scope-pre'), 'Pre-trigger', [0, 95]) / 100,
    mode: $('scope-mode').value,
    window: readNumber($('scope-window'), 'In-position window', [0, INT32[1]]),
    trigger: {
      source, signal, edge: $('scope-edge').value,
      level: source === 'level' ? readDecimal($('scope-level'), 'Trigger level', [-1e15, 1e15]) : 0,
    },
  };
}

function showState(state) {
  const el = $('scope-state');
  let text = STATES[state.state] || state.state;
  if (state.state === 'armed' && state.filled !== null && state.filled < 1) {
    text = `armed: filling the pre-trigger part (${Math.round(state.filled * 100)} %)`;
  }
  if (state.error) text += `: ${state.error}`;
  el.textContent = text;
  el.dataset.state = state.state;
  $('scope-trigger').disabled = !['armed', 'triggered'].includes(state.state);
}

const valueAt = (channel, i) => channel.values[i];

function showCursors() {
  if (!capture) return;
  const [ia, ib] = [plot.cursor.a, plot.cursor.b];
  $('scope-a').value = round(capture.times[ia] * 1000);
  $('scope-b').value = round(capture.times[ib] * 1000);
  const dt = capture.times[ib] - capture.times[ia];
  $('scope-dt').textContent = dt ? `${ms(dt)} (${round(1 / dt)} Hz)` : '0 ms';
  $('scope-readout').tBodies[0].innerHTML = capture.channels.map((c) => {
    const [a, b] = [valueAt(c, ia), valueAt(c, ib)];
    const cell = (which, v) => `<td class="num" data-channel="${c.name}" data-cursor="${which}">${v}</td>`;
    return `<tr><td>${seriesLabel(c)}</td>${cell('a', a)}${cell('b', b)}${cell('d', round(b - a))}</tr>`;
  }).join('');
}

function figures(c) {
  const m = c.measurements;
  const or = (v, text) => (v === null || v === undefined ? '-' : text);
  return [
    ['peak_following_error', 'Peak following error', or(m.peak_following_error, `${m.peak_following_error} counts at ${ms(m.peak_at || 0)}`)],
    ['overshoot', 'Overshoot', or(m.overshoot, `${m.overshoot} counts${m.overshoot_percent === null ? '' : ` (${m.overshoot_percent} %)`}`)],
    ['settle_time', `Settle time (window ${m.window} counts)`,
      m.settle_time === null && m.move_time !== null ? 'not settled in the capture' : or(m.settle_time, ms(m.settle_time || 0))],
    ['move_time', 'Move time', or(m.move_time, ms(m.move_time || 0))],
  ];
}

function describe(c) {
  const p = c.period;
  const period = p.mean_ms === undefined ? '' : `, period ${p.mean_ms} ms (min ${p.min_ms}, max ${p.max_ms})`;
  const how = c.trigger.how === 'manual' ? 'manual trigger' : `trigger: ${c.trigger.how}`;
  return `Capture ${c.number}: ${c.times.length} samples${period}, ${c.pre_samples} before the trigger (${how}), ${c.captured_at}`;
}

function showCapture(c) {
  capture = c;
  $('scope-info').textContent = describe(c);
  plot.show(c);
  $('scope-figures').innerHTML = figures(c).map(([key, label, text]) =>
    `<div><dt>${label}</dt><dd data-figure="${key}">${text}</dd></div>`).join('');
  $('scope-csv').disabled = false;
  $('scope-png').disabled = false;
}

function clear() {
  capture = null;
  known = 0;
  if (plot && plot.u) { plot.u.destroy(); plot.u = null; plot.capture = null; }
  $('scope-info').textContent = 'No capture yet: choose a trigger and arm.';
  $('scope-figures').innerHTML = '';
  $('scope-readout').tBodies[0].innerHTML = '';
  $('scope-csv').disabled = true;
  $('scope-png').disabled = true;
}

const stem = () => `scope-drive-${capture.port}-${capture.slave}-${capture.number}`;

export function csv(c) {
  const lines = [['time (s)', ...c.channels.map(seriesLabel)].join(',')];
  c.times.forEach((t, i) => lines.push([t.toFixed(6), ...c.channels.map((ch) => valueAt(ch, i))].join(',')));
  return lines.join('\n') + '\n';
}

async function savePng() {
  const title = [`Drive ${capture.slave} on port ${capture.port}: scope capture ${capture.number}`, describe(capture)];
  const below = [`A ${ms(plot.time('a'))}   B ${ms(plot.time('b'))}   B - A ${$('scope-dt').textContent}`,
    ...figures(capture).map(([, label, text]) => `${label}: ${text}`)];
  download(`${stem()}.png`, await plot.png(title, below));
}

// Follows the drive on screen while the tab is open: its state, and each new capture.
async function follow() {
  for (;;) {
    const drive = currentDrive();
    if (!drive || $('tab-scope').hidden || $('drive-view').hidden) {
      await sleep(300);
      continue;
    }
    const key = `${drive.port}/${drive.slave}`;
    if (key !== shownKey) {
      shownKey = key;
      clear();
    }
    try {
      const r = await get(`${drivePath(drive)}/scope/capture?after=${known}&wait=2`);
      if (key !== shownKey) continue;
      showState(r.state);
      if (r.capture) {
        known = r.capture.number;
        showCapture(r.capture);
      }
    } catch (error) {
      $('scope-state').textContent = `no answer from the server: ${error.message}`;
      await sleep(1000);
    }
  }
}

export function bind(driveOf) {
  currentDrive = driveOf;
  $('tab-scope').innerHTML = panel();
  plot = new ScopePlot($('scope-chart'), showCursors);
  const path = () => drivePath(currentDrive());
  const act = (fn) => async () => { const state = await attempt(fn); if (state && state.state) showState(state); };
  $('scope-arm').onclick = act(() => post(`${path()}/scope/arm`, settings()));
  $('scope-stop').onclick = act(() => post(`${path()}/scope/stop`));
  $('scope-trigger').onclick = act(() => post(`${path()}/scope/trigger`));
  $('scope-source').onchange = () => { $('scope-level-set').hidden = $('scope-source').value !== 'level'; };
  for (const which of ['a', 'b']) {
    const field = $(`scope-${which}`);
    field.onchange = () => { if (field.value !== '') plot.setCursor(which, Number(field.value) / 1000); };
  }
  $('scope-whole').onclick = () => plot.whole();
  $('scope-left').onclick = () => plot.pan(-0.25);
  $('scope-right').onclick = () => plot.pan(0.25);
  $('scope-csv').onclick = () => download(`${stem()}.csv`, new Blob([csv(capture)], { type: 'text/csv' }));
  $('scope-png').onclick = savePng;
  window.addEventListener('resize', () => plot.resize());
  follow();
}
