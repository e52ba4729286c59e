// Who this page is to the server: an id of its own (sent with every request and on
// the WebSocket), so the server can tell pages apart for the one-operator rule.
function randomId() {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const id = `page-${randomId()}`;
export const identity = { id, name: `dashboard page ${id.slice(5, 9)}`, public: null };
