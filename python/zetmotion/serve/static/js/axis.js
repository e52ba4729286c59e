// A drive's axis as the server describes it (GET /ports, each port's "axes": name,
// unit, counts_per_unit; the server's --axis): the page names the drive by it and
// shows positions and velocities in its unit. Values typed in the unit become
// whole counts, or are refused naming the field: nothing is rounded before a move.
// A drive without an axis shows as "drive 2 on port 1", in counts.
import { get } from './api.js';
import { FieldError, readDecimal, readNumber } from './fields.js';

const axes = new Map();   // "port/slave" -> {name, unit, counts_per_unit}
const TOLERANCE = 1e-6;   // what a decimal typed in the unit loses in binary

// The axes of the ports as GET /ports lists them.
export function remember(ports) {
  axes.clear();
  for (const p of ports) for (const a of p.axes || []) axes.set(`${p.port}/${a.slave}`, a);
}

export async function load() {
  remember((await get('/ports')).ports);
}

export const axisOf = (port, slave) => axes.get(`${port}/${slave}`) || {};
export const scaled = (axis) => Boolean(axis.counts_per_unit);

// A column or axis label with its unit: "actual position (mm)" (the server's CSV names
// its columns the same way, zetmotion.axis.header).
export const header = (label, unit) => `${label} (${unit})`;

// The unit of a position ("mm", else "counts") or of a velocity ("mm/s").
export function unitOf(axis, kind = 'position') {
  const base = scaled(axis) ? axis.unit : 'counts';
  return kind === 'position' ? base : `${base}/s`;
}

// Decimals that show one count (3 for 1000 counts per mm).
export const decimals = (axis) => (scaled(axis) ? Math.max(0, Math.ceil(Math.log10(axis.counts_per_unit) - 1e-9)) : 0);

// counts (or counts/s) in the axis's unit, as a number.
export const inUnits = (axis, counts) => (scaled(axis) ? counts / axis.counts_per_unit : counts);

// counts as the page shows them: in the unit with the decimals of one count.
export function shown(axis, counts) {
  if (!scaled(axis) || typeof counts !== 'number') return String(counts);
  return inUnits(axis, counts).toFixed(decimals(axis));
}

// " (X)" after a drive's number in a sentence; "" without a name.
export const nameOf = (port, slave) => (axisOf(port, slave).name ? ` (${axisOf(port, slave).name})` : '');

// "X (drive 2 on port 1)", or "drive 2 on port 1" without a name.
export function title(axis, port, slave) {
  const where = `drive ${slave} on port ${port}`;
  return axis.name ? `${axis.name} (${where})` : where;
}

// The whole number of counts a field holds in the axis's unit, within [min, max]
// counts; FieldError naming the field when it is not a whole count or out of range.
export function readCounts(input, name, [min, max], axis, kind = 'position') {
  if (!scaled(axis)) return readNumber(input, name, [min, max]);
  const unit = unitOf(axis, kind);
  const value = readDecimal(input, name, [-Infinity, Infinity]);
  const exact = value * axis.counts_per_unit;
  const n = Math.round(exact);
  if (Math.abs(exact - n) > TOLERANCE * Math.max(1, Math.abs(exact))) {
    throw new FieldError(`${name}: ${value} ${unit} is ${Number(exact.toPrecision(6))} counts, not a whole count (1 count is ${Number((1 / axis.counts_per_unit).toPrecision(3))} ${axis.unit})`, input);
  }
  if (n < min || n > max) throw new FieldError(`${name}: ${value} ${unit} is ${n} counts, out of range ${min} to ${max} counts`, input);
  return n;
}

// A capture with its positions and velocities in the axis's unit (the scope draws,
// reads out and names them so); the capture itself as it came without a scale.
export function scaledCapture(capture) {
  const axis = capture.axis || {};
  if (!scaled(axis)) return capture;
  const kinds = { counts: 'position', 'counts/s': 'velocity' };
  const channels = capture.channels.map((c) => (kinds[c.unit] ? {
    ...c, unit: unitOf(axis, kinds[c.unit]), values: c.values.map((v) => Number(inUnits(axis, v).toFixed(decimals(axis) + 3))),
  } : c));
  return { ...capture, channels };
}
