// Helpers for automation scripts (the tour, the tests' checks) run by `qvplayer
// --automation app/automation.js --automation SCRIPT`: they share this script's context, so
// the constants below are theirs. Views are found in qv.host.views() by their text or class.
'use strict';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A needle is a text a view's text contains, or a test of the text (exactly(text): that
// text and no more, where a shorter word is part of longer ones, as "下载" of "下载全部").
const exactly = (text) => (shown) => shown === text;
const matches = (needle, shown) => (typeof needle === 'function' ? needle(shown) : shown.includes(needle));
// The first visible view whose text matches `needle`, and its centre.
const find = (needle, node = qv.host.views()) => {
  if (!node || node.hidden || node.alpha < 0.01) return null;
  if (node.text && matches(needle, node.text) && node.frame.width > 0) {
    return {x: node.frame.x + node.frame.width / 2, y: node.frame.y + node.frame.height / 2, node};
  }
  for (const child of node.children || []) {
    const found = find(needle, child);
    if (found) return found;
  }
  return null;
};
// What is in front: the last view the window holds (a presented player covers the page).
const front = () => {
  const children = qv.host.views().children || [];
  return children[children.length - 1];
};
const findClass = (name, node = qv.host.views()) => {
  if (!node || node.hidden) return null;
  if (node.class === name) return node;
  for (const child of node.children || []) {
    const found = findClass(name, child);
    if (found) return found;
  }
  return null;
};
const waitFor = async (what, test, seconds = 20) => {
  for (let waited = 0; waited < seconds * 1000; waited += 200) {
    const result = test();
    if (result) return result;
    await sleep(200);
  }
  throw new Error('timed out waiting for ' + what);
};
// Every visible view whose text matches `needle`, in the tree's order.
const findAll = (needle, node = qv.host.views(), out = []) => {
  if (!node || node.hidden || node.alpha < 0.01) return out;
  if (node.text && matches(needle, node.text) && node.frame.width > 0)
    out.push({x: node.frame.x + node.frame.width / 2, y: node.frame.y + node.frame.height / 2, node});
  for (const child of node.children || []) findAll(needle, child, out);
  return out;
};
// Scrolls the page with the wheel until `needle` is on the screen.
const scrollTo = async (needle) => {
  const screen = qv.host.views().frame;
  for (let i = 0; i < 30; ++i) {
    const at = find(needle);
    if (at && at.y > 60 && at.y < screen.height - 40) return at;
    await qv.host.wheel(screen.width / 2, screen.height / 2, -3);
    await sleep(150);
  }
  throw new Error('"' + needle + '" never came into sight');
};
const tapText = async (needle) => {
  const at = await waitFor('"' + needle + '"', () => find(needle));
  await qv.host.tap(at.x, at.y);
};
const elapsed = () => {
  const overlay = findClass('QvControlView');
  const times = [];
  const collect = (n) => {
    if (n.text && /^\d\d:\d\d$/.test(n.text)) times.push(n.text);
    (n.children || []).forEach(collect);
  };
  if (overlay) collect(overlay);
  return times[0] || null;
};
