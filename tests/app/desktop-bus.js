// The course application on a private session bus, steered by playerctl from
// desktop-bus.sh: this script opens lesson 1 and then only reports, every quarter of a
// second, what the embedded player shows ("shown TIME TITLE PLAYING"), until the desktop
// asks the application to quit.
'use strict';

(async () => {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const find = (test, node = qv.host.views()) => {
    if (!node || node.hidden || node.alpha < 0.01) return null;
    if (test(node)) return node;
    for (const child of node.children || []) {
      const found = find(test, child);
      if (found) return found;
    }
    return null;
  };
  try {
    let card = null;
    for (let i = 0; i < 100 && !card; ++i, await sleep(200))
      card = find((n) => n.text && n.text.includes('第一课') && n.frame.width > 0);
    if (!card) throw new Error('no catalogue');
    await qv.host.tap(card.frame.x + card.frame.width / 2, card.frame.y + card.frame.height / 2);
    for (;;) {
      const overlay = find((n) => n.class === 'QvControlView');
      const time = overlay && find((n) => n.text && /^\d\d:\d\d$/.test(n.text), overlay);
      const title = find((n) => n.text && /^第.课/.test(n.text) && n.frame.height < 40 && n.frame.x > 0);
      const play = overlay && find((n) => n.image && /play|pause/i.test(n.image), overlay);
      qv.host.print('shown ' + (time ? time.text : '--:--') + ' ' + (play ? play.image + ':' + play.selected : '-') +
                    ' ' + (title ? title.text : '-'));
      const offered = find((n) => n.text === '下一课');
      const next = offered && find((n) => n.text && /^第.课/.test(n.text) && n.frame.y > offered.frame.y &&
                                          n.frame.y < offered.frame.y + 40);
      if (offered) qv.host.print('card ' + (next ? next.text : '-'));
      await sleep(250);
    }
  } catch (e) {
    qv.host.print('desktop-bus: ' + e.message);
    qv.host.exit(1);
  }
})();
