// One line over the page for failures and confirmations; it floats above the
// controls, so showing it moves nothing.
const box = () => document.getElementById('notice');
let timer = null;

export function show(text, kind = 'error') {
  const el = box();
  el.textContent = text;
  el.className = 'notice' + (kind === 'info' ? ' info' : '');
  el.hidden = false;
  clearTimeout(timer);
  timer = setTimeout(() => { el.hidden = true; }, kind === 'info' ? 3000 : 8000);
}

// Runs an API action and reports its failure instead of throwing.
export async function attempt(action) {
  try {
    return await action();
  } catch (error) {
    show(error.message);
    if (error.input) error.input.focus();
    return undefined;
  }
}
