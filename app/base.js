// qvplayer's course application: shared look, helpers and texts.
'use strict';

const APP_VERSION = '1.0.0';

// Every text a person reads comes from the catalogue: t('Text {name}', {name}) and
// n('{count} thing', '{count} things', count); N_ marks a text kept in a table and looked up
// where it shows.
const t = qv.i18n.t;
const n = qv.i18n.n;
const N_ = (msgid) => msgid;

// The looks: light is the application's own; dark and high contrast (on white, or on
// black when the desktop is dark too) follow the desktop's wishes (qv.appearance). In those,
// every text is at a contrast of 4.5:1 or more against what it is drawn on. `accent` is a
// button's ground and `onAccent` its text, `accentText` the accent as a text's colour,
// `bar` the header's ground and `onBar` its texts; `white` is for texts over pictures,
// which keep their shade in every look.
const THEMES = {
  light: {bg: '#F4F5F7', card: '#FFFFFF', text: '#1D2129', sub: '#6B7280', line: '#E5E7EB', accent: '#2F6BFF',
          accentSoft: '#E8EFFF', accentText: '#2F6BFF', onAccent: '#FFFFFF', danger: '#D93025', dangerSoft: '#FDECEA',
          ok: '#1E8E3E', bar: '#1D2129', onBar: '#FFFFFF', mark: '#FFF1C2', white: '#FFFFFF'},
  dark: {bg: '#121417', card: '#1E2126', text: '#E8EAED', sub: '#A8AFBA', line: '#3A3F47', accent: '#2F5FD8',
         accentSoft: '#26324D', accentText: '#8AB4FF', onAccent: '#FFFFFF', danger: '#FF7B72', dangerSoft: '#3A2224',
         ok: '#5BC776', bar: '#000000', onBar: '#FFFFFF', mark: '#4A3F14', white: '#FFFFFF'},
  contrast: {bg: '#FFFFFF', card: '#FFFFFF', text: '#000000', sub: '#000000', line: '#000000', accent: '#0032A0',
             accentSoft: '#FFFFFF', accentText: '#0032A0', onAccent: '#FFFFFF', danger: '#A00000', dangerSoft: '#FFFFFF',
             ok: '#005A1E', bar: '#000000', onBar: '#FFFFFF', mark: '#FFE066', white: '#FFFFFF'},
  contrastDark: {bg: '#000000', card: '#000000', text: '#FFFFFF', sub: '#FFFFFF', line: '#FFFFFF', accent: '#FFE066',
                 accentSoft: '#000000', accentText: '#FFE066', onAccent: '#000000', danger: '#FF9C94',
                 dangerSoft: '#000000', ok: '#7DFF9B', bar: '#000000', onBar: '#FFFFFF', mark: '#3D3300', white: '#FFFFFF'},
};
const C = {};
// The look the desktop asks for, into C; its name.
function applyTheme() {
  const a = qv.appearance;
  const name = a.highContrast ? (a.dark ? 'contrastDark' : 'contrast') : a.dark ? 'dark' : 'light';
  Object.assign(C, THEMES[name]);
  return name;
}
applyTheme();

// An element with its children.
function el(type, props, children) {
  const e = qv.ui.create(type, props || {});
  for (const c of children || []) if (c) e.add(c);
  return e;
}

function text(s, style) {
  return el('Text', {text: s, style: Object.assign({color: C.text, fontSize: 15}, style)});
}

function button(title, onPress, style) {
  return el('Button', {
    title,
    onPress,
    style: Object.assign({height: 34, backgroundColor: C.accent, color: C.onAccent, borderRadius: 6, fontSize: 14}, style),
  });
}

// Asks before something that cannot be undone: a sheet over the whole window with the
// question, the action and Cancel (which is what Esc and a click beside it do).
let confirmRoot = null; // the application's root, where the sheet goes
let closeSheet = () => false; // closes the sheet showing; false when none shows
function confirmAction(question, actionTitle, onYes) {
  if (!confirmRoot) return onYes();
  closeSheet();
  let sheet = null;
  const close = () => {
    if (!sheet) return false;
    sheet.remove();
    sheet = null;
    return true;
  };
  closeSheet = close;
  sheet = el('View', {onPress: close, style: {position: 'absolute', left: 0, top: 0, right: 0, bottom: 0,
                                             backgroundColor: '#00000088', align: 'center', justify: 'center'}}, [
    el('View', {onPress: () => {}, style: {width: 420, padding: 20, gap: 16, backgroundColor: C.card, borderRadius: 10}}, [
      text(question, {fontSize: 15, numberOfLines: 0}),
      el('View', {style: {direction: 'row', gap: 10, justify: 'end'}}, [
        button(t('Cancel'), close, {width: 120, backgroundColor: C.bg, color: C.text}),
        button(actionTitle, () => { close(); onYes(); }, {width: 120, backgroundColor: C.danger}),
      ]),
    ]),
  ]);
  confirmRoot.add(sheet);
}

// A list that builds only the rows in sight and a screen either side of them, and ends
// the rest: a list of 100,000 costs what a screenful does. Rows have one height
// (`rowHeight`) or each its own (setCount's `heightOf(i)`); render(i) makes row i,
// dropped(i) (optional) hears that a built row was ended; refresh(i) makes it again (its
// look changed) when it is built; reveal(i) scrolls it into sight; built() says how many
// rows exist now, and builtRows() which. onLayout(frame) hears the list's size first.
function virtualList({rowHeight, render, dropped, style, contentStyle, onLayout, label}) {
  const content = el('View', {style: Object.assign({height: 0}, contentStyle)});
  let count = 0, top = 0, height = 0;
  let offsets = new Float64Array(1); // offsets[i]: row i's top; offsets[count]: the whole height
  const built = new Map(); // index → the row's holder
  const heightOf = (i) => offsets[i + 1] - offsets[i];
  // The first row whose bottom is below `y`.
  const rowAt = (y) => {
    let lo = 0, hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  const end = (i, holder) => {
    holder.remove();
    built.delete(i);
    if (dropped) dropped(i);
  };
  // The rows in sight are built at once; the screen either side in a later turn, so that
  // a first listing or a jump costs one screen's rows in the pass that shows it.
  let ahead = null;
  const place = () => {
    const screen = Math.max(height, rowHeight || 1);
    const first = rowAt(top - screen);
    const last = Math.min(count - 1, rowAt(top + 2 * screen));
    for (const [i, holder] of built) if (i < first || i > last) end(i, holder);
    const inSightLast = Math.min(last, rowAt(top + screen));
    for (let i = rowAt(top); i <= inSightLast; ++i) if (!built.has(i)) make(i);
    if (!ahead) ahead = setTimeout(fillAhead, 0);
  };
  const fillAhead = () => {
    ahead = null;
    const screen = Math.max(height, rowHeight || 1);
    const first = rowAt(top - screen);
    const last = Math.min(count - 1, rowAt(top + 2 * screen));
    for (let i = first; i <= last; ++i) if (!built.has(i)) make(i);
  };
  const make = (i) => {
    const holder = el('View', {style: {position: 'absolute', left: 0, right: 0, top: offsets[i], height: heightOf(i)}},
                      [render(i)]);
    content.add(holder);
    built.set(i, holder);
  };
  const scroll = el('ScrollView', {
    style,
    accessibilityRole: 'list',
    accessibilityLabel: label || '',
    onScroll: (e) => { top = e.y; height = e.height; place(); },
    onLayout: (f) => {
      height = f.height;
      if (onLayout) onLayout(f); // may set the rows anew for the new size
      place();
    },
  }, [content]);
  return {
    view: scroll,
    // `n` rows, of rowHeight each or heightOf(i) each; rows built before are made again.
    setCount(n, rowHeightOf) {
      for (const [i, holder] of built) end(i, holder);
      count = n;
      offsets = new Float64Array(n + 1);
      for (let i = 0; i < n; ++i) offsets[i + 1] = offsets[i] + (rowHeightOf ? rowHeightOf(i) : rowHeight);
      content.set({style: Object.assign({}, contentStyle, {height: offsets[n]})});
      place();
    },
    // More rows of rowHeight at the end (a track's cues arriving a page at a time): what is
    // built stays.
    grow(n) {
      if (n <= count) return;
      const before = offsets;
      offsets = new Float64Array(n + 1);
      offsets.set(before.subarray(0, count + 1));
      for (let i = count; i < n; ++i) offsets[i + 1] = offsets[i] + rowHeight;
      count = n;
      content.set({style: Object.assign({}, contentStyle, {height: offsets[n]})});
      place();
    },
    refresh(i) {
      const holder = built.get(i);
      if (!holder) return;
      end(i, holder);
      make(i);
    },
    reveal(i) {
      if (i >= 0 && i < count) scroll.set({reveal: {y: offsets[i], height: heightOf(i)}});
    },
    built: () => built.size,
    builtRows: () => [...built.keys()],
  };
}

// When things happened (Date.now()), for the benchmarks that drive the application:
// catalogueArrived, catalogueListed, catalogueShown.
const Marks = {};
globalThis.qvMarks = Marks;

// Resolves in a later pass of the main loop: long work split at it lets frames run between.
function nextTurn() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

function clear(element) {
  for (const c of element.children) c.remove();
}

// 64 bits of FNV-1a over the text's UTF-16 units, as 16 hexadecimal digits.
function hashHex(text) {
  let h = 0xcbf29ce484222325n;
  for (let i = 0; i < text.length; ++i) h = ((h ^ BigInt(text.charCodeAt(i))) * 0x100000001b3n) & 0xffffffffffffffffn;
  return h.toString(16).padStart(16, '0');
}

function duration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0');
}

// A size for people: "12.3 MB", "1.20 GB".
function megabytes(bytes) {
  const n = Math.max(0, Number(bytes) || 0);
  if (n >= 1e9) return (n / 1e9).toFixed(2) + ' GB';
  return (n / 1e6).toFixed(n >= 1e8 ? 0 : 1) + ' MB';
}

// A catalogue's titles in the reader's language: a course may give a title once or per
// language ({"zh": …, "en": …}).
function localized(catalogue) {
  const pick = (o) => { if (o && typeof o === 'object' && 'title' in o) o.title = qv.i18n.pick(o.title); };
  pick(catalogue);
  for (const course of (catalogue && catalogue.courses) || []) {
    pick(course);
    for (const lesson of course.lessons || []) {
      pick(lesson);
      (lesson.chapters || []).forEach(pick);
    }
  }
  return catalogue;
}

function readJSON(key, fallback) {
  try {
    const v = qv.storage.getItem(key);
    return v === null ? fallback : JSON.parse(v);
  } catch (e) {
    console.warn('storage: cannot read', key, e.message);
    return fallback;
  }
}

function writeJSON(key, value) {
  qv.storage.setItem(key, JSON.stringify(value));
}

// The course: given at launch, else the one chosen at an earlier start ("sample" is the
// packaged sample course, served by qvplayer itself on a port of its own), else none yet:
// the application starts on the screen that opens one.
const SAMPLE = 'sample';
function courseAddress(chosen) {
  const address = chosen === SAMPLE ? (qv.launchArguments.sample || '') : (chosen || '');
  return address.replace(/\/$/, '');
}
let server = courseAddress(qv.launchArguments.server || readJSON('course', ''));
const downloadsFolder = qv.launchArguments.downloads || '';
const learner = qv.launchArguments.learner || qv.modules.QvDeviceID.DeviceUUID;
// What the watermark says: the name given at launch, else the one the learner gave in
// About, else the device identifier.
function watermarkText() {
  const name = String(readJSON('displayName', '') || '').trim();
  return t('Learner {name}', {name: qv.launchArguments.learner || name || qv.modules.QvDeviceID.DeviceUUID});
}
