// Who this page is to the server: an id of its own (sent with every request and on
// the WebSocket), so the server can tell pages apart for the one-operator rule.
// And its access token: the printed link sends the browser to /#token=...; the page
// keeps the token in this tab's session storage (only this server's own origin reads
// it: a cookie would go to every server on the host, whatever its port) and takes it
// out of the address at once. A tab opened without it asks the open tabs of the same
// origin (a BroadcastChannel is this origin's only) and waits a moment for an answer.
function randomId() {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const id = `page-${randomId()}`;
export const identity = { id, name: `dashboard page ${id.slice(5, 9)}`, public: null };

const TOKEN_KEY = 'zetmotion-token';
const given = location.hash.match(/^#token=([A-Za-z0-9_-]+)$/);
if (given) {
  sessionStorage.setItem(TOKEN_KEY, given[1]);
  history.replaceState(null, '', location.pathname + location.search);
}

export const accessToken = () => sessionStorage.getItem(TOKEN_KEY) || '';

const ASK_MS = 2000;   // a busy or background tab may take a while to answer
const channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(TOKEN_KEY) : null;
let handed = null;
let gaveUp = false;
export const tokenReady = new Promise((resolve) => {
  handed = resolve;
  if (accessToken() || !channel) resolve();
  else setTimeout(() => { gaveUp = true; resolve(); }, ASK_MS);   // the page says it has no access
});
if (channel) {
  channel.onmessage = (message) => {
    const data = message.data || {};
    if (data.ask && accessToken()) channel.postMessage({ token: accessToken() });
    if (data.token && !accessToken()) {
      sessionStorage.setItem(TOKEN_KEY, data.token);
      if (gaveUp) location.reload();   // it came after the page started without it
      else handed();
    }
  };
  if (!accessToken()) channel.postMessage({ ask: true });
}
