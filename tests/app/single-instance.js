// The first run of single-instance.sh: says when it is up, then when a file handed over by
// a later start plays in its full-screen player ("opened NAME").
'use strict';

(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const seen = new Set();
  // Shown or not (the full-screen player's title is in its overlay, which starts hidden).
  const holds = (text, node = qv.host.views()) =>
    !!node && ((node.text || '').includes(text) || (node.children || []).some((c) => holds(text, c)));
  qv.host.print('ready');
  for (;;) {
    for (const name of ['clip.mp4']) {
      if (!seen.has(name) && holds(name)) {
        seen.add(name);
        qv.host.print('opened ' + name);
      }
    }
    await sleep(100);
  }
})();
