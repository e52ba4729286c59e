// The Scope tab: the server samples the drive (period, length, pre-trigger,
// trigger, single or normal mode) and sends each finished capture as one block,
// which this page asks for with a long poll while the tab is open. Below the
// chart: the cursors' times, each channel's values at A and B and their
// difference, and the move's figures; the capture saves as CSV and PNG. The
// server keeps the last captures with the parameters they were taken with: any
// of them overlays the one shown, both export as one CSV, and the spectrum of a
// channel (computed by the server) draws below. The tuning aid (the server's
// model of the loop) suggests a gain and feed-forward for the shown capture,
// draws the following error it predicts beside the measured one, and writes the
// suggestion to the drive's working parameters after one confirmation; the ROM
// only after a second. The frequency response: the server sweeps the drive with
// sines of the frequencies asked (it holds the drive's claim meanwhile; a stop,
// E-STOP or leaving the page ends it and the drive stands) and the page draws
// the gain and phase of each point as it comes. A drive with a scale (axis.js) is
// drawn and read out in its unit; the figures and the tuning aid stay in counts.
import { get, post, put, drivePath } from './api.js';
import { attempt } from './notice.js';
import { INT32, readDecimal, readNumber } from './fields.js';
import { download } from './chart.js';
import { axisOf, scaled, scaledCapture, title, unitOf } from './axis.js';
import { BodePlot, LinesPlot, ScopePlot, SpectrumPlot, seriesLabel } from './scope_plot.js';

// The simulated drive's numbers of its tuning parameters (a real drive has its own).
const PARAMETERS = 'position_gain=23, feed_forward=25, integral_gain=24, acceleration=20, deceleration=21';
const SPECTRUM_OF = [['following_error', 'following error'], ['actual_vel', 'actual velocity'],
  ['command_vel', 'command velocity'], ['actual_pos', 'actual position']];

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
let overlay = null;   // a kept capture drawn over the one shown
let spectrumPlot = null;
let tunePlot = null;
let suggestion = null;
let bodePlot = null;
let sweepOf = null;   // the drive key whose sweep the page follows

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
        <label title="name=parameter number, kept with each capture; these are the simulated drive's numbers, a real drive has its own">Keep parameters
          <input id="scope-parameters" class="scope-parameters" value="${PARAMETERS}"></label>
      </div>
      <div class="row">
        <label>Trigger <select id="scope-source"><option value="move">move start</option><option value="level">level</option><option value="alarm">alarm</option><option value="manual">manual only</option></select></label>
        <span id="scope-level-set" hidden>
          <select id="scope-signal">${signals}<option value="bit">the bit</option></select>
          <select id="scope-edge"><option value="rising">rising</option><option value="falling">falling</option></select>
          <label>through <input id="scope-level" type="number" value="0" step="any"> <span id="scope-level-unit">counts</span></label>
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
    </div>
    <div class="scope-compare">
      <div class="row">
        <label>Overlay <select id="scope-overlay"><option value="">none</option></select></label>
        <button id="scope-export" disabled title="the shown capture and the overlay, side by side">Export both (CSV)</button>
        <span class="scope-gap"></span>
        <label>Spectrum of <select id="scope-fft-channel">${SPECTRUM_OF.map(([n, l]) => `<option value="${n}">${l}</option>`).join('')}</select></label>
        <button id="scope-fft" disabled>FFT</button>
      </div>
      <div id="scope-taken" class="hint"></div>
      <div id="scope-fft-info" class="hint"></div>
      <div id="scope-fft-chart" class="scope-fft-chart"></div>
      <div class="row">
        <label>Tuning aid: target <select id="scope-tune-target"><option value="no_overshoot">no overshoot</option><option value="fastest">fastest settle</option></select></label>
        <button id="scope-suggest" disabled>Suggest</button>
        <button id="scope-tune-write" disabled>Write to the drive&hellip;</button>
        <button id="scope-tune-rom" disabled>Save parameters to ROM&hellip;</button>
      </div>
      <div id="scope-tune-info" class="hint"></div>
      <div id="scope-tune-chart" class="scope-fft-chart"></div>
      <div class="row" title="a sine on the position command at each frequency, about where the axis stands; the server holds the drive meanwhile">
        <label>Frequency response: amplitude <input id="scope-bode-amplitude" type="number" min="1" value="200" class="scope-small"> counts</label>
        <label>from <input id="scope-bode-from" type="number" min="0.01" step="any" value="1" class="scope-small"></label>
        <label>to <input id="scope-bode-to" type="number" min="0.01" step="any" value="10" class="scope-small"> Hz,</label>
        <label><input id="scope-bode-count" type="number" min="1" max="100" value="6" class="scope-small"> points,</label>
        <label><input id="scope-bode-periods" type="number" min="1" value="4" class="scope-small"> periods each</label>
        <button id="scope-bode-run">Measure</button>
        <button id="scope-bode-stop" title="stops the drive, which ends the sweep">Stop</button>
        <span id="scope-bode-state" class="scope-state" data-state="idle"></span>
      </div>
      <div id="scope-bode-chart" class="scope-fft-chart"></div>
      <table class="grid" id="scope-bode-table" hidden><thead><tr><th class="num">Hz</th><th class="num">gain (dB)</th><th class="num">phase (°)</th><th class="num">command (counts)</th></tr></thead><tbody></tbody></table>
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
    parameters: parametersOf($('scope-parameters').value),
    trigger: {
      source, signal, edge: $('scope-edge').value,
      level: source === 'level' ? readDecimal($('scope-level'), 'Trigger level', [-1e15, 1e15]) * levelScale() : 0,
    },
  };
}

// The trigger level is typed in the unit of its signal (the drive's for a position or a
// velocity, when it has a scale) and sent in the drive's counts, which the server compares.
const LEVEL_KINDS = { command_pos: 'position', actual_pos: 'position', following_error: 'position', command_vel: 'velocity', actual_vel: 'velocity' };
// The level is read in the unit its label shows; when the drive's unit changes under the
// same signal, the value typed is converted, so it keeps its meaning.
let levelShown = { scale: 1, signal: null };
const levelScale = () => levelShown.scale;

function showLevelUnit() {
  const signal = $('scope-signal').value;
  const kind = LEVEL_KINDS[signal];
  const axis = currentDrive() ? axisOf(currentDrive().port, currentDrive().slave) : {};
  const scale = kind && scaled(axis) ? axis.counts_per_unit : 1;
  const field = $('scope-level');
  const v = Number(field.value);
  if (signal === levelShown.signal && scale !== levelShown.scale && field.value.trim() !== '' && Number.isFinite(v)) {
    field.value = String(Number((v * levelShown.scale / scale).toPrecision(12)));
  }
  levelShown = { scale, signal };
  $('scope-level-unit').textContent = kind ? unitOf(axis, kind) : 'bit';
}

// "position_gain=23, feed_forward=25" as {position_gain: 23, feed_forward: 25}.
function parametersOf(text) {
  const out = {};
  for (const part of text.split(',')) {
    const [name, n] = part.split('=').map((x) => x.trim());
    if (name) out[name] = n === undefined || n === '' ? n : Number(n);
  }
  return out;
}

function takenWith(c) {
  const p = Object.entries(c.parameters || {});
  if (!p.length) return `#${c.number}: no parameters kept`;
  return `#${c.number} taken with ${p.map(([k, v]) => `${k.replace(/_/g, ' ')} ${v === null ? '-' : v}`).join(', ')}`;
}

// The first two kept parameters, for the overlay's list.
function brief(c) {
  const p = Object.entries(c.parameters || {}).slice(0, 2);
  return p.length ? `: ${p.map(([k, v]) => `${k.replace(/_/g, ' ')} ${v === null ? '-' : v}`).join(', ')}` : '';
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
    ['rise_time', 'Rise time (10-90 %)', or(m.rise_time, ms(m.rise_time || 0))],
    ['damping', 'Damping ratio',
      m.damping === null && m.move_time !== null ? (m.overshoot ? 'too few swings to tell' : 'no swing (1 or more)') : or(m.damping, `${m.damping}`)],
    ['rms_following_error', 'RMS following error (move)', or(m.rms_following_error, `${m.rms_following_error} counts`)],
    ['steady_state_error', 'Steady-state error', or(m.steady_state_error, `${m.steady_state_error} counts`)],
  ];
}

function describe(c) {
  const p = c.period;
  const period = p.mean_ms === undefined ? '' : `, period ${p.mean_ms} ms (min ${p.min_ms}, max ${p.max_ms})`;
  const how = c.trigger.how === 'manual' ? 'manual trigger' : `trigger: ${c.trigger.how}`;
  return `Capture ${c.number}: ${c.times.length} samples${period}, ${c.pre_samples} before the trigger (${how}), ${c.captured_at}`;
}

function showCapture(c) {
  capture = scaledCapture(c);   // positions and velocities in the drive's unit, when it has one
  if (overlay && overlay.number === c.number) overlay = null;
  $('scope-info').textContent = describe(c);
  plot.show(capture, overlay);
  showTaken();
  $('scope-fft').disabled = false;
  $('scope-suggest').disabled = false;
  $('scope-figures').innerHTML = figures(c).map(([key, label, text]) =>
    `<div><dt>${label}</dt><dd data-figure="${key}">${text}</dd></div>`).join('');
  $('scope-csv').disabled = false;
  $('scope-png').disabled = false;
}

function showTaken() {
  $('scope-taken').textContent = [capture, overlay].filter(Boolean).map(takenWith).join('; ');
  $('scope-export').disabled = !capture || !overlay;
}

// The kept captures in the overlay list, newest first; the shown one is not offered.
async function listKept() {
  const r = await get(`${drivePath(currentDrive())}/scope/captures`);
  const select = $('scope-overlay');
  const chosen = select.value;
  select.innerHTML = '<option value="">none</option>' + r.captures.slice().reverse()
    .filter((c) => !capture || c.number !== capture.number)
    .map((c) => `<option value="${c.number}">#${c.number} ${c.captured_at.slice(11, 19)}${brief(c)}</option>`).join('');
  select.value = [...select.options].some((o) => o.value === chosen) ? chosen : '';
}

async function chooseOverlay() {
  const n = $('scope-overlay').value;
  overlay = n ? scaledCapture(await get(`${drivePath(currentDrive())}/scope/captures/${n}`)) : null;
  if (capture) plot.show(capture, overlay);
  showTaken();
  if (spectrumPlot.u) await showSpectrum();
}

async function showSpectrum() {
  const channel = $('scope-fft-channel').value;
  const spectra = [];
  for (const c of [capture, overlay].filter(Boolean)) {
    if (c.channels.some((ch) => ch.name === channel)) {
      spectra.push(await get(`${drivePath(currentDrive())}/scope/captures/${c.number}/spectrum?channel=${channel}`));
    }
  }
  if (!spectra.length) {
    $('scope-fft-info').textContent = `The capture has no ${channel.replace('_', ' ')}: choose it among the channels.`;
    spectrumPlot.clear();
    return;
  }
  const hz = (f) => `${Math.round(f * 100) / 100} Hz`;
  $('scope-fft-info').textContent = spectra.map((s) =>
    `#${s.number} ${s.label}: peak ${round(s.peak_amplitude)} ${s.unit} at ${hz(s.peak_frequency)} (bins ${hz(s.resolution)} apart, up to ${hz(s.frequencies[s.frequencies.length - 1])})`).join('; ');
  spectrumPlot.show(spectra);
}

const fig = (f) => `settle ${f.settle_time === null ? 'not in the capture' : ms(f.settle_time)}, overshoot ${round(f.overshoot || 0)}, peak following error ${round(f.peak_following_error)} counts`;

async function suggest() {
  suggestion = await post(`${drivePath(currentDrive())}/scope/captures/${capture.number}/tune`,
    { target: $('scope-tune-target').value });
  const s = suggestion;
  const w = s.write;
  $('scope-tune-info').textContent = [
    `Suggested for #${s.number}: position gain ${w.position_gain.value} (now ${s.present_gain}), feed-forward ${w.feed_forward.value} % (now ${s.present_feed_forward} %).`,
    `Predicted: ${fig(s.figures)}; with the present settings ${fig(s.figures_now)} (measured: ${fig(s.figures_measured)}).`,
    `Model: velocity loop ${s.fit.resolved ? '' : 'faster than '}${Math.round(s.fit.velocity_bandwidth)} rad/s, ${round(s.fit.rms)} counts RMS from the capture.${s.note ? ` ${s.note}.` : ''}`,
  ].join(' ');
  const error = (actual) => s.command.map((c, i) => round(c - actual[i]));
  tunePlot.show(s.times, [
    { label: `#${s.number} following error, measured (counts)`, values: error(s.actual), color: '#dc2626' },
    { label: 'predicted, present settings (counts)', values: error(s.predicted_now), color: '#dc262699', dash: [2, 3] },
    { label: 'predicted, suggested settings (counts)', values: error(s.predicted), color: '#2563eb' },
  ], 'time from the trigger (s)', 'following error (counts)');
  $('scope-tune-write').disabled = false;
  $('scope-tune-rom').disabled = true;
}

// One confirmed action writes the working parameters; the ROM is a second one.
async function writeSuggestion() {
  const w = suggestion.write;
  const drive = currentDrive();
  const text = `Write to drive ${drive.slave} on port ${drive.port}, working parameters only (the ROM is not touched):\n` +
    `  position gain ${w.position_gain.value} (parameter ${w.position_gain.number}, now ${suggestion.present_gain})\n` +
    `  feed-forward ${w.feed_forward.value} % (parameter ${w.feed_forward.number}, now ${suggestion.present_feed_forward} %)`;
  if (!window.confirm(text)) return;
  for (const p of [w.position_gain, w.feed_forward]) {
    await put(`${drivePath(drive)}/parameters/${p.number}`, { value: p.value });
  }
  $('scope-tune-info').textContent += ` Written to the working parameters: position gain ${w.position_gain.value}, feed-forward ${w.feed_forward.value} %; capture a move again to see it. The ROM still holds the old values.`;
  $('scope-tune-write').disabled = true;
  $('scope-tune-rom').disabled = false;
}

async function saveRom() {
  const drive = currentDrive();
  if (!window.confirm(`Save ALL working parameters of drive ${drive.slave} on port ${drive.port} to its ROM? They then survive a power cycle.`)) return;
  await post(`${drivePath(drive)}/parameters/save`, { confirm: true });
  $('scope-tune-info').textContent += ' Saved to the ROM.';
  $('scope-tune-rom').disabled = true;
}

function clear() {
  capture = null;
  suggestion = null;
  if (tunePlot) tunePlot.clear();
  $('scope-tune-info').textContent = '';
  $('scope-suggest').disabled = true;
  $('scope-tune-write').disabled = true;
  $('scope-tune-rom').disabled = true;
  overlay = null;
  known = 0;
  if (spectrumPlot) spectrumPlot.clear();
  if (bodePlot) bodePlot.clear();
  $('scope-bode-state').textContent = '';
  $('scope-bode-table').hidden = true;
  sweepOf = null;
  $('scope-overlay').innerHTML = '<option value="">none</option>';
  $('scope-taken').textContent = '';
  $('scope-fft-info').textContent = '';
  $('scope-fft').disabled = true;
  $('scope-export').disabled = true;
  if (plot && plot.u) { plot.u.destroy(); plot.u = null; plot.capture = null; }
  $('scope-info').textContent = 'No capture yet: choose a trigger and arm.';
  $('scope-figures').innerHTML = '';
  $('scope-readout').tBodies[0].innerHTML = '';
  $('scope-csv').disabled = true;
  $('scope-png').disabled = true;
}

// The frequencies asked: from, to and the count, spaced evenly on a logarithmic axis.
function frequencies() {
  const from = Number($('scope-bode-from').value);
  const to = Number($('scope-bode-to').value);
  const n = Math.max(1, Math.round(Number($('scope-bode-count').value)));
  if (n === 1) return [from];
  return Array.from({ length: n }, (_, i) => Math.round(from * (to / from) ** (i / (n - 1)) * 1000) / 1000);
}

const SWEEP_STATES = { idle: '', running: 'measuring', done: 'done', stopped: 'stopped', failed: 'failed' };

function showSweep(s) {
  const state = $('scope-bode-state');
  state.dataset.state = s.state;
  const asked = s.request ? s.request.frequencies.length : 0;
  state.textContent = {
    idle: '',
    running: `measuring: ${s.points.length} of ${asked} frequencies (by ${s.by})`,
    done: `done: ${s.points.length} frequencies, an update every ${s.update_ms} ms`,
  }[s.state] || `${SWEEP_STATES[s.state] || s.state}: ${s.error}${s.points.length ? ` (${s.points.length} of ${asked} measured)` : ''}`;
  if (Number(bodePlot.root.dataset.points || 0) !== s.points.length) bodePlot.show(s.points);
  const table = $('scope-bode-table');
  table.hidden = !s.points.length;
  table.tBodies[0].innerHTML = s.points.map((p) =>
    `<tr><td class="num">${round(p.frequency)}</td><td class="num">${Math.round(p.gain_db * 100) / 100}</td><td class="num">${Math.round(p.phase_deg * 10) / 10}</td><td class="num">${Math.round(p.command_amplitude)}</td></tr>`).join('');
}

// Follows the sweep of the drive on screen until it ends.
async function followSweep() {
  const drive = currentDrive();
  const key = `${drive.port}/${drive.slave}`;
  if (sweepOf === key) return;
  sweepOf = key;
  try {
    for (;;) {
      const s = await get(`${drivePath(drive)}/scope/bode`);
      if (sweepOf !== key) return;
      showSweep(s);
      if (s.state !== 'running') return;
      await sleep(250);
    }
  } finally {
    if (sweepOf === key) sweepOf = null;
  }
}

async function measure() {
  const body = {
    amplitude: Number($('scope-bode-amplitude').value), frequencies: frequencies(),
    periods: Number($('scope-bode-periods').value),
  };
  bodePlot.clear();
  let started;
  try {
    started = await post(`${drivePath(currentDrive())}/scope/bode`, body);
  } catch (error) {   // held by another, latched, a frequency refused: said beside the button too
    $('scope-bode-state').dataset.state = 'failed';
    $('scope-bode-state').textContent = `refused: ${error.message}`;
    throw error;
  }
  showSweep(started);
  await followSweep();
}

const stem = () => `scope-drive-${capture.port}-${capture.slave}-${capture.number}`;

async function savePng() {
  const named = title(capture.axis || {}, capture.port, capture.slave);
  const head = [`${named[0].toUpperCase()}${named.slice(1)}: scope capture ${capture.number}`, describe(capture)];
  const below = [`A ${ms(plot.time('a'))}   B ${ms(plot.time('b'))}   B - A ${$('scope-dt').textContent}`,
    ...figures(capture).map(([, label, text]) => `${label}: ${text}`)];
  download(`${stem()}.png`, await plot.png(head, below));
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
      showLevelUnit();
    }
    try {
      const r = await get(`${drivePath(drive)}/scope/capture?after=${known}&wait=2`);
      if (key !== shownKey) continue;
      showState(r.state);
      if (r.capture) {
        known = r.capture.number;
        showCapture(r.capture);
        await listKept();
        if (spectrumPlot.u) await showSpectrum();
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
  spectrumPlot = new SpectrumPlot($('scope-fft-chart'));
  tunePlot = new LinesPlot($('scope-tune-chart'));
  bodePlot = new BodePlot($('scope-bode-chart'));
  const path = () => drivePath(currentDrive());
  const act = (fn) => async () => { const state = await attempt(fn); if (state && state.state) showState(state); };
  $('scope-arm').onclick = act(() => post(`${path()}/scope/arm`, settings()));
  $('scope-stop').onclick = act(() => post(`${path()}/scope/stop`));
  $('scope-trigger').onclick = act(() => post(`${path()}/scope/trigger`));
  $('scope-source').onchange = () => { $('scope-level-set').hidden = $('scope-source').value !== 'level'; showLevelUnit(); };
  $('scope-signal').onchange = showLevelUnit;
  document.addEventListener('axis-shown', showLevelUnit);   // axis_view.js: the drive's unit is known
  for (const which of ['a', 'b']) {
    const field = $(`scope-${which}`);
    field.onchange = () => { if (field.value !== '') plot.setCursor(which, Number(field.value) / 1000); };
  }
  $('scope-whole').onclick = () => plot.whole();
  $('scope-left').onclick = () => plot.pan(-0.25);
  $('scope-right').onclick = () => plot.pan(0.25);
  // The server writes the CSV (scope_csv.py), so its columns are named in one place.
  $('scope-csv').onclick = () => attempt(async () => {
    const text = await get(`${path()}/scope/export.csv?numbers=${capture.number}`);
    download(`${stem()}.csv`, new Blob([text], { type: 'text/csv' }));
  });
  $('scope-png').onclick = savePng;
  $('scope-overlay').onchange = () => attempt(chooseOverlay);
  $('scope-fft').onclick = () => attempt(showSpectrum);
  $('scope-suggest').onclick = () => attempt(suggest);
  $('scope-tune-write').onclick = () => attempt(writeSuggestion);
  $('scope-tune-rom').onclick = () => attempt(saveRom);
  $('scope-bode-run').onclick = () => attempt(measure);
  $('scope-bode-stop').onclick = () => attempt(async () => {
    await post(`${path()}/stop`);
    await followSweep();
  });
  $('scope-fft-channel').onchange = () => { if (spectrumPlot.u) attempt(showSpectrum); };
  $('scope-export').onclick = () => attempt(async () => {
    const text = await get(`${path()}/scope/export.csv?numbers=${capture.number},${overlay.number}`);
    download(`${stem()}-${overlay.number}.csv`, new Blob([text], { type: 'text/csv' }));
  });
  window.addEventListener('resize', () => { plot.resize(); spectrumPlot.resize(); tunePlot.resize(); bodePlot.resize(); });
  follow();
}
