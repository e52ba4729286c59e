// I/O: inputs as lamps and outputs as switches from the live status; the
// assignment maps on request.
import { get, put, post, drivePath } from './api.js';
import { attempt, show } from './notice.js';
import { BYTE, UINT32, readNumber } from './fields.js';

const INPUTS = 16;
const OUTPUTS = 9;   // output registers 0 to 8; status bit k shows register k
let built = false;

function build(currentDrive) {
  const inputs = document.getElementById('io-inputs');
  const outputs = document.getElementById('io-outputs');
  inputs.innerHTML = '';
  outputs.innerHTML = '';
  for (let b = 0; b < INPUTS; b++) {
    const lamp = document.createElement('span');
    lamp.innerHTML = `<span class="lamp" data-in="${b}"></span>IN${b}`;
    inputs.append(lamp);
  }
  for (let b = 0; b < OUTPUTS; b++) {
    const sw = document.createElement('label');
    sw.innerHTML = `<input type="checkbox" data-out="${b}">OUT${b}`;
    sw.querySelector('input').onchange = async (e) => {
      const d = currentDrive();
      const value = e.target.checked ? 1 : 0;
      if (!(await attempt(() => put(`${drivePath(d)}/io/outputs/${b}`, { value })))) e.target.checked = !e.target.checked;
    };
    outputs.append(sw);
  }
  built = true;
}

export function update(status) {
  if (!built || !status.ok) return;
  for (let b = 0; b < INPUTS; b++) {
    document.querySelector(`[data-in="${b}"]`).classList.toggle('on', Boolean(status.inputs & (1 << b)));
  }
  for (let b = 0; b < OUTPUTS; b++) {
    const box = document.querySelector(`[data-out="${b}"]`);
    if (document.activeElement !== box) box.checked = Boolean(status.outputs & (1 << b));
  }
}

function mapTable(id, kind, entries, currentDrive) {
  const table = document.getElementById(id);
  table.innerHTML = `<thead><tr><th>${kind} map</th><th class="num">Value</th><th class="num">Byte</th><th></th></tr></thead>`;
  const body = document.createElement('tbody');
  for (const m of entries) {
    const tr = document.createElement('tr');
    tr.innerHTML = `<td>${m.entry}</td><td><input type="number" value="${m.value}"></td><td><input type="number" value="${m.byte}"></td><td><button>Set</button></td>`;
    const [value, byte] = tr.querySelectorAll('input');
    tr.querySelector('button').onclick = () => attempt(async () => {
      const body = { value: readNumber(value, `${kind} map ${m.entry} value`, UINT32), byte: readNumber(byte, `${kind} map ${m.entry} byte`, BYTE) };
      await put(`${drivePath(currentDrive())}/io/maps/${kind}/${m.entry}`, body);
      show(`${kind} map entry ${m.entry} written`, 'info');
    });
    body.append(tr);
  }
  table.append(body);
}

export function bind(currentDrive) {
  build(currentDrive);
  document.getElementById('maps-read').onclick = async () => {
    const maps = await attempt(() => get(`${drivePath(currentDrive())}/io/maps`));
    if (!maps) return;
    mapTable('map-input', 'input', maps.input, currentDrive);
    mapTable('map-output', 'output', maps.output, currentDrive);
  };
  document.getElementById('maps-reload').onclick = () => attempt(async () => {
    await post(`${drivePath(currentDrive())}/io/maps/reload`);
    show('assignment maps reloaded from ROM', 'info');
  });
}
