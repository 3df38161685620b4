// Checks of the course application as a learner uses it, one a run (checks.sh picks the
// window's size): each drives the real bundle through qv.host and ends the run with 0 when
// what it checks held, 1 (and why) when not. Uses app/automation.js's helpers.
'use strict';

// The embedded player's controls, shown (a tap on the picture when they are hidden).
const showControls = async () => {
  if (findClass('QvControlView')) return;
  const player = findClass('QvPlayerView');
  await qv.host.tap(player.frame.x + player.frame.width / 2, player.frame.y + player.frame.height / 3);
  await waitFor('the controls', () => findClass('QvControlView'));
};

// The view the keyboard's focus is on, or null.
const focusedView = (node = qv.host.views()) => {
  if (!node || node.hidden) return null;
  if (node.focused) return node;
  for (const child of node.children || []) {
    const found = focusedView(child);
    if (found) return found;
  }
  return null;
};
// Tab (or another key: 'shift+tab') at most `most` times until the focus is on what `test`
// takes.
const tabTo = async (what, test, most = 40, key = 'tab') => {
  for (let i = 0; i < most; ++i) {
    await qv.host.key(key);
    const f = focusedView();
    if (f && test(f)) return f;
  }
  throw new Error('Tab never reached ' + what);
};
// Inside the frame of `outer`.
const within = (inner, outer) => inner.frame.x >= outer.frame.x && inner.frame.y >= outer.frame.y &&
  inner.frame.x + inner.frame.width <= outer.frame.x + outer.frame.width + 0.5 &&
  inner.frame.y + inner.frame.height <= outer.frame.y + outer.frame.height + 0.5;

// The contrast of two "#RRGGBB[AA]" colours, the first drawn over the second (WCAG's ratio).
const parseColor = (c) => [1, 3, 5, 7].map((i) => (i < c.length ? parseInt(c.substr(i, 2), 16) : 255) / 255);
const over = (top, under) => {
  const [r, g, b, a] = parseColor(top), [R, G, B] = parseColor(under);
  const mix = (x, y) => Math.round((a * x + (1 - a) * y) * 255).toString(16).padStart(2, '0');
  return '#' + mix(r, R) + mix(g, G) + mix(b, B);
};
const luminance = (c) => {
  const lin = (v) => (v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
  const [r, g, b] = parseColor(c);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
// Every text shown under `node` below 4.5:1 against what it is drawn on, as "text: ratio";
// the players are left out (texts over pictures keep their shade).
const lowContrast = (node = qv.host.views(), ground = '#FFFFFF', out = []) => {
  if (!node || node.hidden || node.alpha < 0.01 || /PlayerView|ControlView/.test(node.class)) return out;
  const here = node.background ? over(node.background, ground) : ground;
  if (node.text && node.text.trim() && node.color) {
    const ratio = contrast(over(node.color, here), here);
    if (ratio < 4.5) out.push(node.text.slice(0, 30) + ' ' + node.color + ' on ' + here + ': ' + ratio.toFixed(2));
  }
  for (const child of node.children || []) lowContrast(child, here, out);
  return out;
};

const contrastOfScreens = async (look) => {
  if (!qv.appearance.dark && !qv.appearance.highContrast) throw new Error('the run has no look of its own');
  const low = [];
  await waitFor('the catalogue', () => find('第一课'));
  low.push(...lowContrast());
  await tapText('第一课');
  await waitFor('the lesson\'s page', () => find('章节') && find('This is a test card'));
  low.push(...lowContrast());
  await tapText(exactly('关于'));
  await waitFor('About', () => find('水印显示名'));
  low.push(...lowContrast());
  if (low.length) throw new Error(look + ': texts under 4.5:1: ' + low.slice(0, 6).join('; '));
  qv.host.print('contrast: ' + look + ': every text at 4.5:1 or more');
};

const checks = {
  // The keyboard alone: a lesson's card reached with Tab (the arrows move between cards)
  // and opened with Enter; in its
  // player, the picture shows the controls, the speed steps with Enter and captions are
  // chosen from their list with the arrows; the transcript searched from its field; the
  // download started with Space; and back to the list with Esc.
  'keyboard': async () => {
    const title = await waitFor('the catalogue', () => find('第一课'));
    const card = await tabTo('the card of lesson 1', (f) => f.class === 'ui::View' && within(title.node, f));
    // The arrows move between the cards of the list.
    await qv.host.key('right');
    if (!within(find('第二课').node, focusedView())) throw new Error('→ did not reach lesson 2\'s card');
    await qv.host.key('left');
    if (!within(find('第一课').node, focusedView())) throw new Error('← did not come back to lesson 1\'s card');
    await qv.host.key('enter');
    await waitFor('lesson 1\'s page', () => find('章节') && find('This is a test card'));
    await tabTo('the picture', (f) => f.class === 'ZYLButton');
    await waitFor('the controls, shown by the focus', () => findClass('QvControlView'));
    const speed = await tabTo('the speed button', (f) => /^\d\.\d+x$/.test(f.text || ''), 20, 'shift+tab');
    await qv.host.key('enter');
    await waitFor('the next speed', () => find((t) => /^\d\.\d+x$/.test(t) && t !== speed.text));
    await tabTo('the captions button', (f) => f.text === '字幕', 20, 'shift+tab');
    await qv.host.key('enter');
    await waitFor('the captions list', () => find(exactly('关闭')));
    await qv.host.key('down');
    await qv.host.key('enter');
    await waitFor('captions on', () => findAll(exactly('字幕')).some((f) => f.node.selected));
    await tabTo('the transcript\'s search', (f) => f.class === 'ui::TextField');
    await qv.host.type('test card');
    await qv.host.key('enter');
    await waitFor('the match counted', () => find(exactly('1/1')));
    const download = await tabTo('its download button', (f) => f.text === '下载');
    await qv.host.key('space');
    await waitFor('the download to finish', () => find(exactly('已下载')), 60);
    qv.host.print('keyboard: ' + card.class + ' opened, speed ' + speed.text + ' stepped, captions on, ' +
                  'transcript searched, ' + download.text + ' pressed');
    await qv.host.key('escape');
    await waitFor('the catalogue again', () => !findClass('QvPlayerView') && find('第一课'));
  },
  // In the dark and high-contrast looks (checks.sh gives each its --appearance), every text
  // of the first screen, the catalogue, a lesson's page and About is readable (4.5:1).
  'contrast-dark': async () => await contrastOfScreens('dark'),
  'contrast-high': async () => await contrastOfScreens('high contrast'),
  'contrast-high-dark': async () => await contrastOfScreens('high contrast on black'),
  // A narrow, short window: the lesson's page scrolls to what does not fit under the player.
  'narrow-page': async () => {
    await tapText('第一课');
    const heading = await waitFor('the transcript', () => find('字幕文稿'));
    const screen = qv.host.views().frame;
    const player = findClass('QvPlayerView');
    const under = player.frame.y + player.frame.height + 40;
    const before = heading.y;
    for (let i = 0; i < 10 && find('字幕文稿').y >= before; ++i) {
      await qv.host.wheel(screen.width / 2, under, -3);
      await sleep(100);
    }
    const wheeled = find('字幕文稿').y;
    if (!(wheeled < before)) throw new Error('the wheel did not move the page (' + before + ' → ' + wheeled + ')');
    // A drag moves it back.
    await qv.host.drag(screen.width / 2, under + 10, screen.width / 2, screen.height - 5, 0.3);
    await sleep(300);
    const dragged = find('字幕文稿');
    if (!dragged || !(dragged.y > wheeled)) throw new Error('a drag did not move the page');
    // The player stays where it was, above the page.
    if (findClass('QvPlayerView').frame.y !== player.frame.y) throw new Error('the player moved with the page');
  },
  // Captions turned off in the overlay: the transcript and its search stay.
  'captions-off': async () => {
    await tapText('第一课');
    await waitFor('the transcript', () => find('字幕文稿') && find('This is a test card'));
    await showControls();
    await tapText(exactly('字幕'));
    await tapText(exactly('关闭'));
    await sleep(1500);
    if (!find('字幕文稿') || !find('This is a test card')) throw new Error('the transcript went with the captions');
    if (!findClass('ui::TextField')) throw new Error('the transcript\'s search went with the captions');
  },
  // A name given in About is what the watermark shows, instead of the device identifier.
  'display-name': async () => {
    await tapText('关于');
    await scrollTo('水印显示名');
    const field = await waitFor('the name field', () => findClass('ui::TextField'));
    await qv.host.tap(field.frame.x + 20, field.frame.y + field.frame.height / 2);
    await qv.host.type('小明 Ming');
    await qv.host.key('escape'); // the field lets go
    await qv.host.key('escape'); // back to the catalogue
    await tapText('第一课');
    await waitFor('the watermark with the name', () => find('学员 小明 Ming'));
    if (find(qv.modules.QvDeviceID.DeviceUUID.slice(0, 8))) throw new Error('the identifier still shows');
  },
  // Storage lists courses in the catalogue's order and asks before it deletes; a course's
  // "download the course" goes once nothing of it is left to download.
  storage: async () => {
    const courseButtons = () => findAll('下载全部');
    const before = courseButtons().length;
    await qv.host.tap(courseButtons()[0].x, courseButtons()[0].y); // the first course, whole
    await waitFor('the first course downloaded', () => findAll(exactly('已下载')).length >= 3, 60);
    await waitFor('its button gone', () => courseButtons().length === before - 1);
    await scrollTo('第四课');
    const fourth = find('第四课');
    const row = findAll(exactly('下载')).filter((b) => b.node.class === 'ui::Button' && b.y > fourth.y)[0];
    await qv.host.tap(row.x, row.y);
    await waitFor('lesson 4 downloaded', () => findAll(exactly('已下载')).length >= 4, 60);
    await tapText('关于');
    await tapText('存储空间');
    await waitFor('the storage measured', () => find('已用'));
    const first = find('入门'), second = findAll(' · ').map((t) => t.node.text)
      .filter((t) => !t.startsWith('入门') && !t.startsWith('已用'))[0];
    const secondAt = find(second.split(' · ')[0]);
    if (!(first && secondAt && first.y < secondAt.y)) throw new Error('the courses are not in the catalogue\'s order');
    const deletes = () => findAll(exactly('删除')).filter((b) => !b.node.text.includes('课程'));
    const kept = deletes().length;
    await qv.host.tap(deletes()[0].x, deletes()[0].y);
    await waitFor('the question', () => find('的下载？'));
    await tapText('取消');
    await sleep(500);
    if (find('的下载？') || deletes().length !== kept) throw new Error('cancelled, it deleted');
    await qv.host.tap(deletes()[0].x, deletes()[0].y);
    await waitFor('the question', () => find('的下载？'));
    const confirm = findAll(exactly('删除')).pop(); // the sheet's own, over everything
    await qv.host.tap(confirm.x, confirm.y);
    await waitFor('one download fewer', () => deletes().length === kept - 1, 10);
  },
  // A lesson coming slowly says how fast and how long it still takes.
  'download-rate': async () => {
    await tapText('第一课');
    await tapText(exactly('下载'));
    const label = await waitFor('the rate and the time left', () => find('MB/s') && find('剩余 '), 20);
    qv.host.print('download-rate: ' + label.node.text);
  },
  // A lesson the server does not have says why its download failed.
  'download-failed': async () => {
    await tapText('第二课');
    await tapText(exactly('下载'));
    const label = await waitFor('the failure with its reason', () => find('下载失败：'), 20);
    if (!/404/.test(label.node.text)) throw new Error('the reason: ' + label.node.text);
  },
  // Caption files the reader takes at its limits: 100,000 short cues, and one cue of a
  // single 9 MB line. The window keeps turning while they load (no gap between timer ticks
  // a learner would see as a freeze: handing every cue over at once held it for seconds; a
  // page a pass holds it some 30 ms on a quiet machine), the transcript holds every cue,
  // and builds only a few rows.
  'huge-captions': async () => {
    const limit = Number(qv.launchArguments.gap || 500);
    let last = Date.now(), worst = 0;
    const ticking = setInterval(() => {
      const now = Date.now();
      worst = Math.max(worst, now - last);
      last = now;
    }, 5);
    const content = (node = qv.host.views()) => {
      if (!node || node.hidden) return null;
      if (/ScrollView/.test(node.class) && node.children && node.children[0] && node.children[0].frame.height >= 4000000)
        return node;
      for (const child of node.children || []) {
        const found = content(child);
        if (found) return found;
      }
      return null;
    };
    await tapText('第一课');
    const list = await waitFor('every cue in the transcript', () => content(), 60);
    const rows = list.children[0].children[0].children.length; // the content view, the list's rows
    if (rows > 40) throw new Error(rows + ' rows built for a list that shows a few');
    await qv.host.key('escape');
    await tapText('第二课');
    await waitFor('the long cue in the transcript', () => findAll('wordy line').length, 30);
    await sleep(1000);
    clearInterval(ticking);
    qv.host.print('huge-captions: longest gap ' + worst + ' ms, ' + rows + ' rows built');
    if (worst > limit) throw new Error('the main thread stalled ' + worst + ' ms (limit ' + limit + ')');
  },
};

(async () => {
  const name = qv.launchArguments.check;
  try {
    await waitFor('the catalogue', () => find('第一课'));
    if (!checks[name]) throw new Error('no check named ' + name);
    await checks[name]();
    await qv.host.screenshot(qv.launchArguments.shots + '/check-' + name + '.png');
    qv.host.print('check ' + name + ': ok');
    qv.host.exit(0);
  } catch (e) {
    await qv.host.screenshot(qv.launchArguments.shots + '/check-' + name + '-failed.png');
    qv.host.print('check ' + name + ': ' + e.message);
    qv.host.exit(1);
  }
})();
