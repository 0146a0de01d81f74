// The stand-in launch page: places the Parley app button, signs the mini
// app's id, says so on the console, and on a click on the button asks Parley
// to start the mini app. Everything it sees goes to the site's record.
(function () {
  const config = window.PAGE_CONFIG;
  const miniAppId = new URLSearchParams(location.search).get('mid') || '';
  const button = document.getElementById('parley');
  const status = document.getElementById('status');

  function record(event) {
    event.url = location.href;
    event.atMs = Date.now();  // when the page saw it, not when the record arrived
    return fetch('/page-record', { method: 'POST', body: JSON.stringify(event), keepalive: true })
      .catch(() => {});
  }

  button.style.left = config.button.x + 'px';
  button.style.top = config.button.y + 'px';
  button.style.width = config.button.width + 'px';
  button.style.height = config.button.height + 'px';

  function addFrame(name, top) {
    const frame = document.createElement('iframe');
    frame.src = '/soft/frame.html?n=' + name;
    frame.style.top = top + 'px';
    document.getElementById('frames').appendChild(frame);
  }
  for (let n = 1; n <= config.frames; n++) addFrame(String(n), 80 + 70 * (n - 1));

  // A slow picture holds the page's load event back.
  if (config.loadDelayMs > 0) {
    const picture = document.createElement('img');
    picture.src = '/soft/slow.png';
    document.body.appendChild(picture);
  }

  for (const text of config.otherConsole) {
    console.log(text);
    record({ event: 'console', text: text, signal: false });
  }

  window.addEventListener('load', () => {
    record({ event: 'load' });
    // A frame that comes after the page has loaded, as an advertisement would.
    if (config.lateFrameMs !== null) setTimeout(() => addFrame('late', 360), config.lateFrameMs);
  });

  // The sign step: a digest of the mini app's id, after the configured delay.
  if (config.signDelayMs !== null) {
    setTimeout(async () => {
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(miniAppId));
      const sign = btoa(String.fromCharCode(...new Uint8Array(digest)));
      status.textContent = '已就绪';
      console.log(config.consoleText);
      record({ event: 'console', text: config.consoleText, signal: true, sign: sign });
    }, config.signDelayMs);
  }

  document.addEventListener('click', (event) => {
    const hit = event.target === button;
    record({ event: 'click', x: event.clientX, y: event.clientY, button: event.button, hit: hit });
    if (!hit) return;
    status.textContent = '正在打开…';
    fetch(config.parley + '/startMiniApp?mid=' + encodeURIComponent(miniAppId))
      .then((answer) => answer.text().then((text) =>
        record({ event: 'startRequest', miniAppId: miniAppId, status: answer.status, answer: text })))
      .catch((error) => record({ event: 'startRequest', miniAppId: miniAppId, error: String(error) }));
  });
})();
