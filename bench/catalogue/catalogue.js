// bench-catalogue's side inside qvplayer: once the course application shows its
// catalogue, tell when it arrived and showed, rest for the memory reading, then scroll the
// whole list with the mouse wheel, a notch burst at a time, and tell the longest pass of
// the main loop (a frame's main-thread work) and how many passes ran.
'use strict';
(async () => {
  const say = (line) => qv.host.print('bench ' + line);
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  try {
    const marks = globalThis.qvMarks || {};
    qv.host.passes(); // from here to the catalogue shown: its arrival, parsing and first cards
    let loadingLongest = 0;
    for (let waited = 0; !marks.catalogueShown; waited += 10) {
      if (waited > 60000) throw new Error('no catalogue in 60 s');
      await sleep(10);
      loadingLongest = Math.max(loadingLongest, qv.host.passes().longestMs);
    }
    say('marks ' + JSON.stringify(Object.assign({loadingLongestMs: loadingLongest}, marks)));
    await sleep(500);
    say('settled');
    await sleep(Number(qv.launchArguments.rest || 1500));
    const steps = Number(qv.launchArguments.steps || 0);
    const screen = qv.host.views().frame;
    qv.host.passes(); // from here
    let longest = 0, longestWork = 0, passes = 0, total = 0;
    const each = [], eachWork = [];
    for (let i = 0; i < steps; ++i) {
      await qv.host.wheel(screen.width / 2, screen.height / 2, Number(qv.launchArguments.dy || 10));
      await sleep(0);
      const p = qv.host.passes();
      longest = Math.max(longest, p.longestMs);
      each.push(p.longestMs);
      longestWork = Math.max(longestWork, p.longestWorkMs);
      eachWork.push(p.longestWorkMs);
      passes += p.passes;
      total += p.totalMs;
    }
    each.sort((a, b) => a - b);
    eachWork.sort((a, b) => a - b);
    const p95 = each.length ? each[Math.floor(each.length * 0.95)] : 0;
    say('longest passes ' + each.slice(-12).map((x) => x.toFixed(1)).join(' ') + ' / work ' +
        eachWork.slice(-12).map((x) => x.toFixed(1)).join(' '));
    say('scrolled ' + JSON.stringify({steps, passes, longestMs: longest, longestWorkMs: longestWork, p95Ms: p95, totalMs: total}));
    qv.host.exit(0);
  } catch (e) {
    say('failed ' + e.message);
    qv.host.exit(1);
  }
})();
