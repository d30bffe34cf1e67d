// Keeps the phone's screen on while the remote is in front: a locked phone
// mid-song is a remote that is not there. The Screen Wake Lock where the
// browser grants it; else (a page over plain http on the Wi-Fi is not a
// secure context, so most phones) a muted inline video looping out of
// sight, which browsers let hold the screen on as a playing video does.
// The html element's data-awake says which holds it: "lock", "video" or "".
(function () {
  'use strict';
  var lock = null, video = null;

  function mark(how) {
    document.documentElement.setAttribute('data-awake', how);
  }

  function startVideo() {
    if (!video) {
      video = document.createElement('video');
      video.setAttribute('playsinline', '');
      video.setAttribute('aria-hidden', 'true');
      video.muted = true;
      video.loop = true;
      video.className = 'awake';
      video.src = Vesk.awakeVideo;
      video.addEventListener('playing', function () { if (!lock) mark('video'); });
      video.addEventListener('pause', function () { if (!lock) mark(''); });
      document.body.appendChild(video);
    }
    // Refused until the first touch on some phones: tried again then.
    var started = video.play();
    if (started && started.catch) started.catch(function () {});
  }

  function hold() {
    if (document.visibilityState !== 'visible' || lock) return;
    if (navigator.wakeLock && navigator.wakeLock.request) {
      navigator.wakeLock.request('screen').then(function (granted) {
        lock = granted;
        mark('lock');
        if (video) video.pause();
        granted.addEventListener('release', function () {
          lock = null;
          mark('');
        });
      }, startVideo);
    } else {
      startVideo();
    }
  }

  // A lock is let go whenever the page is hidden; take it again on return.
  document.addEventListener('visibilitychange', hold);
  document.addEventListener('pointerdown', function () {
    if (!lock && (!video || video.paused)) hold();
  }, true);
  mark('');
  hold();
})();
