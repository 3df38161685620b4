// The course application for accessibility.sh: it only moves the keyboard's focus (Tab,
// every half second) so that the screen reader's client hears focus events; everything
// else is done by that client through the accessibility bus.
'use strict';

(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  await sleep(2000);
  for (;;) {
    await qv.host.key('tab');
    await sleep(500);
  }
})();
