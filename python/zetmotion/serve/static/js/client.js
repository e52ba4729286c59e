// Who this page is to the server: an id of its own (sent with every request and on
// the WebSocket), so the server can tell pages apart for the one-operator rule.
// And its access token: the printed link sends the browser to /#token=...; the page
// keeps the token in this tab's session storage (only this server's own origin reads
// it: a cookie would go to every server on the host, whatever its port) and takes it
// out of the address at once.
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
