// The position table as an editable grid; CSV export and import in the format of
// `zet table`; run an item.
import { call, get, put, post, drivePath } from './api.js';
import { attempt, show } from './notice.js';
import { INT32, UINT16, readNumber } from './fields.js';

const FIELDS = ['dw0', 'dw4', 'dw8', 'w12', 'w14', 'w16', 'w18', 'w20', 'w22', 'w24', 'w26', 'w28',
  'w30', 'w32', 'w34', 'w36', 'w38', 'dw40', 'w44', 'w46', 'dw48', 'dw52', 'w56'];

function range() {
  const first = readNumber(document.getElementById('table-first'), 'First item', UINT16);
  const last = readNumber(document.getElementById('table-last'), 'Last item', [first, Math.min(65535, first + 255)]);
  return { first, count: last - first + 1 };
}

function render(items, currentDrive) {
  const table = document.getElementById('pos-table');
  table.innerHTML = `<thead><tr><th>item</th>${FIELDS.map((f) => `<th>${f}</th>`).join('')}<th></th></tr></thead>`;
  const body = document.createElement('tbody');
  for (const item of items) {
    const tr = document.createElement('tr');
    tr.dataset.item = item.item;
    tr.innerHTML = `<td>${item.item}</td>` +
      FIELDS.map((f) => `<td><input type="number" step="1" data-field="${f}" value="${item[f]}"></td>`).join('') +
      '<td><button>Run</button></td>';
    for (const input of tr.querySelectorAll('input')) input.oninput = () => input.classList.add('changed');
    tr.querySelector('button').onclick = () => attempt(async () => {
      await post(`${drivePath(currentDrive())}/table/${item.item}/run`, { mode: 1 });
      show(`item ${item.item} running`, 'info');
    });
    body.append(tr);
  }
  table.append(body);
}

export function bind(currentDrive) {
  const read = async () => {
    const result = await attempt(() => {
      const { first, count } = range();
      return get(`${drivePath(currentDrive())}/table?first=${first}&count=${count}`);
    });
    if (result) render(result.items, currentDrive);
  };
  document.getElementById('table-read').onclick = read;
  document.getElementById('table-write').onclick = () => attempt(async () => {
    let written = 0;
    const rows = [];
    // Every changed cell is checked before any item is written.
    for (const tr of document.querySelectorAll('#pos-table tbody tr')) {
      const changed = {};
      for (const input of tr.querySelectorAll('input.changed')) {
        const f = input.dataset.field;
        changed[f] = readNumber(input, `item ${tr.dataset.item} ${f}`, f.startsWith('dw') ? INT32 : UINT16);
      }
      if (Object.keys(changed).length) rows.push([tr, changed]);
    }
    for (const [tr, changed] of rows) {
      await put(`${drivePath(currentDrive())}/table/${tr.dataset.item}`, changed);
      for (const input of tr.querySelectorAll('input.changed')) input.classList.remove('changed');
      written++;
    }
    show(`${written} item(s) written`, 'info');
  });
  document.getElementById('table-save').onclick = async () => {
    if (!confirm('Save the position table to the drive\'s ROM?')) return;
    if (await attempt(() => post(`${drivePath(currentDrive())}/table/save`, { confirm: true }))) show('table saved to ROM', 'info');
  };
  document.getElementById('table-export').onclick = () => attempt(async () => {
    const { first, count } = range();
    const text = await get(`${drivePath(currentDrive())}/table.csv?first=${first}&count=${count}`);
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([text], { type: 'text/csv' }));
    a.download = `table-${currentDrive().port}-${currentDrive().slave}.csv`;
    a.click();
  });
  document.getElementById('table-import').onchange = async (e) => {
    const file = e.target.files[0];
    e.target.value = '';
    if (!file) return;
    const result = await attempt(async () => call('PUT', `${drivePath(currentDrive())}/table.csv`, await file.text()));
    if (result) { show(`${result.written.length} item(s) written from ${file.name}`, 'info'); read(); }
  };
}
