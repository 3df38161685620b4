// bench-accessibility's side inside qvplayer: says when the catalogue shows, and then
// keeps still while the bench reads the accessibility tree.
'use strict';
(async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const marks = globalThis.qvMarks || {};
  for (let waited = 0; !marks.catalogueShown; waited += 20) {
    if (waited > 60000) { qv.host.print('bench: no catalogue in 60 s'); return; }
    await sleep(20);
  }
  await sleep(500); // the first cards' thumbnails arrive
  qv.host.print('bench shown at ' + Math.round(qvMarks.catalogueShown));
})();
