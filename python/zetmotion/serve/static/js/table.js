// The position table as an editable grid; CSV export and import in the format of
// `zet table`; run an item.
import { call, get, put, post, drivePath } from './api.js';
import { attempt, show } from './notice.js';

const FIELDS = ['dw0', 'dw4', 'dw8', 'w12', 'w14', 'w16', 'w18', 'w20', 'w22', 'w24', 'w26', 'w28',
  'w30', 'w32', 'w34', 'w36', 'w38', 'dw40', 'w44', 'w46', 'dw48', 'dw52', 'w56'];

function range() {
  const first = Number(document.getElementById('table-first').value);
  const last = Number(document.getElementById('table-last').value);
  return { first, count: Math.max(1, last - first + 1) };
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
    const { first, count } = range();
    const result = await attempt(() => get(`${drivePath(currentDrive())}/table?first=${first}&count=${count}`));
    if (result) render(result.items, currentDrive);
  };
  document.getElementById('table-read').onclick = read;
  document.getElementById('table-write').onclick = () => attempt(async () => {
    let written = 0;
    for (const tr of document.querySelectorAll('#pos-table tbody tr')) {
      const changed = {};
      for (const input of tr.querySelectorAll('input.changed')) changed[input.dataset.field] = Number(input.value);
      if (!Object.keys(changed).length) continue;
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
