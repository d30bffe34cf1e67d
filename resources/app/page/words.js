// What the page says when it cannot play: the cause as far as the page can
// know it, and the one thing to do next. A pure function of the link's
// status and Live's state; the same file loads in node for the tests.
var Vesk = typeof window === 'object' ? (window.Vesk || (window.Vesk = {})) : {};

Vesk.words = (function () {
  'use strict';
  var NEEDS = {
    connecting: { head: 'Connecting to the Mac\u2026', next: '' },
    unreachable: { head: 'Cannot reach the Mac', next: 'Is Vesk Trundle running, with the remote on?' },
    full: { head: 'Eight phones are connected already', next: 'Close the remote on one of them; this phone joins by itself.' },
    unpaired: { head: 'This phone is not paired', next: 'On the Mac, choose \u201cShow Phone Connection\u2026\u201d and scan the code.' },
    unverified: { head: 'The Mac at this address could not prove it is yours', next: 'Check that Vesk Trundle runs on your Mac, then scan its code again.' },
    noLive: { head: 'Live is not connected', next: 'Open Live and choose VeskTrundle as a Control Surface.' },
  };

  // status: Vesk.link.status(); live: whether the server hears from Live
  // (meaningful only while the link is open); everOpen: whether this page
  // was ever connected; notSent: a tap just now did not reach Live. Answers
  // { head, next } or null when all is well, and the short word for the
  // header.
  function say(status, live, everOpen, notSent) {
    var words;
    if (status === 'open') words = live ? null : NEEDS.noLive;
    // A link that dropped and is being made again has lost the Mac until
    // it is back: saying "connecting" there would hide the cause.
    else if (status === 'connecting') words = everOpen ? NEEDS.unreachable : NEEDS.connecting;
    else words = NEEDS[status] || NEEDS.unreachable;
    // A tap that did not go through must be made again, once the cause is gone.
    if (notSent) words = { head: 'Not sent', next: words ? words.head.replace(/\u2026$/, '') + '.' + (words.next ? ' ' + words.next : '') : 'Tap again.' };
    var chip = status !== 'open' ? 'Mac not connected' : (live ? 'Live connected' : 'Live not connected');
    return { words: words, chip: chip };
  }

  return { say: say };
})();

if (typeof module === 'object' && module.exports) module.exports = Vesk.words;
