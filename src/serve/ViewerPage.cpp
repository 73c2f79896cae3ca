/*
 * Serves one fixed HTML page, built once on the first call and kept in a function-local static. In
 * the browser, its script polls status.json every second and shows either the camera's size and
 * rate or why it is away. The image reconnects to stream.mjpeg two seconds after an error, and
 * again when the camera returns while the image has not finished loading. A timestamp query
 * defeats the cache on each reconnect, and a failed poll says the server does not answer.
 */
#include "serve/ViewerPage.h"

const std::string& ViewerPage()
{
    // A C++ static initialised inside a function is built only once, even when several threads
    // call this first.
    static const std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vindrel: live picture</title>
<style>
  html, body { margin: 0; height: 100%; background: #111; color: #eee; font: 16px sans-serif; }
  body { display: flex; flex-direction: column; }
  #picture { flex: 1; min-height: 0; display: flex; align-items: center; justify-content: center; }
  #picture img { max-width: 100%; max-height: 100%; object-fit: contain; }
  #state { padding: 0.5em 0.75em; background: #222; }
  #state.away { background: #5a1d1d; }
</style>
</head>
<body>
<div id="picture"><img id="live" src="stream.mjpeg" alt="Live picture of the camera"></div>
<div id="state" role="status" aria-live="polite">Connecting to the camera...</div>
<script>
  const state = document.getElementById('state');
  const live = document.getElementById('live');
  let wasAway = false;
  // The reason is told as a sentence of its own before the next one, with its full stop.
  function sentence(text) { return /[.!?\u3002]$/.test(text) ? text : text + '.'; }
  async function refresh() {
    try {
      const status = await (await fetch('status.json', {cache: 'no-store'})).json();
      if (status.away) {
        state.textContent = 'The camera is away: ' + sentence(status.away_reason) + ' Pictures come back by themselves.';
        state.className = 'away';
        wasAway = true;
      } else {
        state.textContent = status.camera + ': ' + status.width + 'x' + status.height + ', ' +
                            status.pictures_per_second + ' pictures/s';
        state.className = '';
        if (wasAway && !live.complete) live.src = 'stream.mjpeg?' + Date.now();
        wasAway = false;
      }
    } catch (e) {
      state.textContent = 'Vindrel does not answer: is it still serving?';
      state.className = 'away';
    }
  }
  live.addEventListener('error', () => setTimeout(() => { live.src = 'stream.mjpeg?' + Date.now(); }, 2000));
  refresh();
  setInterval(refresh, 1000);
</script>
</body>
</html>
)";
    // The reference stays valid for the rest of the program.
    return page;
}
