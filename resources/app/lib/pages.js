'use strict';

// The small pages: the connection page this Mac opens in its browser (it
// carries the pairing key, so it is only ever served to this machine), the
// page for a Host that is a name rather than an address, and the one for a
// link from before the key moved out of the query. Only the first carries
// anything secret.

const PAGE_HEADERS = {
  'Content-Security-Policy':
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
  'Referrer-Policy': 'no-referrer',
};

// The connection page posts its "New code" form to itself. A browser sends
// the page's Origin with that post only when the referrer policy lets it, and
// the server wants to see it; the page links nowhere, so nothing leaves.
const CONNECTION_HEADERS = {
  'Content-Security-Policy':
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'",
  'Referrer-Policy': 'same-origin',
};

const STYLE = `
body { margin: 0; font: 16px/1.5 -apple-system, BlinkMacSystemFont, "Helvetica Neue", Arial, sans-serif; color: #1d1d1f; background: #f5f5f7; }
main { max-width: 28rem; margin: 1.5rem auto; padding: 1.5rem; background: #fff; border-radius: 16px; box-shadow: 0 2px 12px rgba(0, 0, 0, .08); }
h1 { margin: 0 0 .5rem; font-size: 1.5rem; }
.qr svg { width: 16rem; height: 16rem; max-width: 100%; }
.address { font: 1rem/1.4 ui-monospace, Menlo, monospace; user-select: all; overflow-wrap: anywhere; }
.warn { color: #b3261e; }
h2 { margin: 1.25rem 0 0; font-size: 1.1rem; }
.note { padding: .5rem .75rem; border-radius: 10px; background: #e3f4ea; }
form { margin-top: 1.5rem; border-top: 1px solid #d2d2d7; }
button { font: inherit; font-weight: 600; padding: .5rem 1rem; border: 0; border-radius: 10px; background: #3a3a3c; color: #fff; cursor: pointer; }
ol { padding-left: 1.25rem; }
li { margin: .5rem 0; }
`;

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The pages a phone sees have the remote's stage look: dark, large, and
// readable at arm's length.
const STAGE_STYLE = `
:root { color-scheme: dark; }
body { margin: 0; font: 18px/1.45 -apple-system, BlinkMacSystemFont, "Helvetica Neue", Arial, sans-serif; color: #f5f5f7; background: #000; }
main { max-width: 30rem; margin: 0 auto; padding: 1.5rem 1.25rem calc(1.5rem + env(safe-area-inset-bottom)); }
h1 { margin: 0 0 1rem; font-size: 1.05rem; }
h2 { margin: 0 0 .5rem; font-size: 2rem; line-height: 1.15; }
.next { margin: 0 0 1.5rem; padding: .75rem 1rem; border-radius: 12px; background: #33270a; color: #ffd866; }
ol { padding-left: 1.5rem; color: #b9b9c2; }
li { margin: .75rem 0; }
li strong { color: #f5f5f7; }
`;

function page(title, body, { referrer = 'no-referrer', style = STYLE } = {}) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta name="referrer" content="${referrer}">
<title>${title}</title>
<style>${style}</style>
</head>
<body>
<main>
${body}
</main>
</body>
</html>
`;
}

// codes: [{ name, url, svg }], one per address, the likeliest first.
// token: what the "New code" form must send back; renewed: the code was
// just made new.
function connectionPage(codes, onNetwork, { token, renewed = false }) {
  const hint = onNetwork
    ? '<p>On your iPhone or iPad, join the same Wi-Fi as this Mac, then scan the code with the camera or the Vesk Trundle app, or type the address below it.</p>'
    : '<p class="warn">This Mac does not seem to be on a network. Join the Wi-Fi your phone uses, then reload this page.</p>';
  const note = renewed
    ? '<p class="note" role="status">This is a new code. Phones paired with the old one have been disconnected: scan this code with each phone you still use.</p>'
    : '';
  const more = codes.length > 1
    ? '<p>This Mac is on more than one network: use the code of the one your phone is on. The first is the likeliest.</p>'
    : '';
  const shown = codes.map(({ name, url, svg }, i) => `<section class="code">
<h2>${i === 0 && codes.length > 1 ? 'Most likely: ' : ''}${escapeHtml(name)}</h2>
<div class="qr">${svg}</div>
<p class="address">${escapeHtml(url)}</p>
</section>`).join('\n');
  return page('Vesk Trundle \u2014 Connect a phone', `<h1>Connect a phone</h1>
${note}${hint}
${more}
${shown}
<p>Keep these codes to yourself: whoever has one can start and stop Live.</p>
<form method="post" action="/connect/new-code">
<input type="hidden" name="token" value="${escapeHtml(token)}">
<p>If the code may have been seen by someone else, make a new one. Every phone paired with this code is disconnected and must scan the new one.</p>
<button type="submit">New code</button>
</form>`, { referrer: 'same-origin' });
}

const LANDING_PAGE = page('Vesk Trundle', `<h1>Vesk Trundle</h1>
<h2>This phone is not paired</h2>
<p class="next">On the Mac, choose \u201cShow Phone Connection\u2026\u201d and scan the code.</p>
<ol>
<li>On the Mac, open the <strong>Vesk Trundle</strong> menu in the menu bar and choose <strong>\u201cShow Phone Connection\u2026\u201d</strong>.</li>
<li>Scan the code it shows with this phone\u2019s camera, on the same Wi-Fi as the Mac.</li>
</ol>
<p>The code opens the remote here, ready to play.</p>`, { style: STAGE_STYLE });

// A link from an older version, with the key in its query: it no longer
// works, and says so.
const OLD_LINK_PAGE = page('Vesk Trundle', `<h1>Vesk Trundle</h1>
<h2>This link no longer works</h2>
<p class="next">It comes from an older version of Vesk Trundle: scan the code on the Mac again.</p>
<ol>
<li>On the Mac, open the Vesk Trundle menu in the menu bar and choose \u201cShow Phone Connection\u2026\u201d.</li>
<li>Scan the code it shows with this phone\u2019s camera. If you added the remote to your Home Screen, add it again from the page the code opens.</li>
</ol>`, { style: STAGE_STYLE });

module.exports = { connectionPage, LANDING_PAGE, OLD_LINK_PAGE, PAGE_HEADERS, CONNECTION_HEADERS };
