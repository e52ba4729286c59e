// The drive view in the drive's axis (axis.js): its title and crumb, the units beside
// the readouts and the fields, the chart's. When the axis shown changes, what the
// fields hold is converted to the new unit, so a field never changes meaning under
// a press; moves and jogs read the fields in the axis shown (shownAxis).
import { axisOf, decimals, header, load, scaled, title, unitOf } from './axis.js';
import * as chart from './chart.js';

const FIELDS = [['move-pos', 'position'], ['move-vel', 'velocity'], ['jog-speed', 'velocity']];
let axis = {};
let drive = null;

export const shownAxis = () => axis;

function convert(input, from, to) {
  const text = String(input.value).trim();
  const v = Number(text);
  if (text === '' || !Number.isFinite(v)) return;
  const counts = scaled(from) ? v * from.counts_per_unit : v;
  input.value = scaled(to) ? String(Number((counts / to.counts_per_unit).toFixed(decimals(to)))) : String(Math.round(counts));
}

function apply(next) {
  const same = JSON.stringify(next) === JSON.stringify(axis);
  const named = title(next, drive.port, drive.slave);
  document.getElementById('drive-title').textContent = next.name ? named : named[0].toUpperCase() + named.slice(1);
  const crumb = document.getElementById('crumb-drive');
  if (crumb) crumb.textContent = next.name ? named : `port ${drive.port}, drive ${drive.slave}`;
  if (same) return;
  for (const [id, kind] of FIELDS) {
    const input = document.getElementById(id);
    convert(input, axis, next);
    input.step = scaled(next) ? 'any' : '1';
    if (kind === 'position' || scaled(next)) { input.removeAttribute('min'); input.removeAttribute('max'); }
    if (!scaled(next)) {
      input.min = kind === 'position' ? '-2147483648' : '1';
      input.max = kind === 'position' ? '2147483647' : '4294967295';
    }
  }
  for (const el of document.querySelectorAll('#drive-view .unit')) el.textContent = unitOf(next, el.dataset.kind || 'position');
  for (const el of document.querySelectorAll('#drive-view [data-label]')) el.textContent = header(el.dataset.label, unitOf(next, el.dataset.kind || 'position'));
  axis = next;
  chart.setAxis(next);
  document.dispatchEvent(new CustomEvent('axis-shown'));   // the scope's trigger level follows
}

// The axis of the drive now shown: at once from what the page knows, then from the server.
export function show(port, slave) {
  drive = { port, slave };
  apply(axisOf(port, slave));
  load().then(() => { if (drive.port === port && drive.slave === slave) apply(axisOf(port, slave)); }, () => {});
}
