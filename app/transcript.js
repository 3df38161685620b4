// qvplayer's course application: the transcript under a lesson's player. The chosen
// caption track's cues, or the first track's while captions are off (the player's own cue
// model, from its onCaptions and, for a long track, onCues a page at a time), as a list
// that follows the lesson: the cue showing is marked and kept in sight, a click on a cue
// plays from its start. A search marks the cues that hold every word typed (any case);
// Enter and the arrows step through them, the list showing each in turn. The list builds
// only the rows in sight, so a track of 100,000 cues costs what a screenful does.
'use strict';

// The indexes of the cues whose text holds every word of `query`, from `from` on; none for
// an empty query. `lower`: the cues' texts in lower case, made once a track.
function transcriptSearch(lower, query, from) {
  const words = String(query).toLowerCase().split(/\s+/).filter((w) => w);
  const found = [];
  if (!words.length) return found;
  for (let i = from || 0; i < lower.length; ++i) {
    const t = lower[i];
    let all = true;
    for (const w of words) if (!t.includes(w)) { all = false; break; }
    if (all) found.push(i);
  }
  return found;
}

const TRANSCRIPT_ROW = 40; // two lines of 13-point text and their padding

// `seek(seconds)` plays from there. Answers {view, captions(body), cues(body), cue(index),
// reset(), search(typed)}.
function makeTranscript(seek) {
  let cues = [];
  let lower = [];
  let expected = 0; // how many cues the track has, pages still to come included
  let of = -1; // whose cues they are
  let showing = -1; // the cue playing
  let matched = new Set();
  let matches = [];
  let at = -1; // the match stepped to, an index into `matches`
  let query = '';
  let shown = ''; // which track's cues the list holds

  const rowStyle = (i) => ({
    fontSize: 13, numberOfLines: 2, padding: {vertical: 4, horizontal: 6}, borderRadius: 4, height: TRANSCRIPT_ROW - 2,
    backgroundColor: i === showing ? C.accentSoft : (matched.has(i) ? C.mark : C.card),
    color: i === showing ? C.accentText : C.text,
    fontWeight: at >= 0 && matches[at] === i ? 'bold' : 'normal',
  });
  const list = virtualList({
    label: t('Transcript'),
    rowHeight: TRANSCRIPT_ROW,
    render: (i) => el('Text', {text: duration(cues[i].start) + '  ' + String(cues[i].text).replace(/\n/g, ' '),
                               onPress: () => seek(cues[i].start), style: rowStyle(i)}),
    style: {height: 220, backgroundColor: C.card, borderRadius: 6, padding: 4},
  });
  const restyle = (i) => list.refresh(i);
  const count = text('', {fontSize: 12, color: C.sub, width: 86});
  const tell = () => count.set({text: !query.trim() ? '' : matches.length ? (at + 1) + '/' + matches.length
                                                                            : t('No match')});
  const find = (typed) => {
    query = typed;
    const before = matched;
    const stepped = at >= 0 ? matches[at] : -1;
    matches = transcriptSearch(lower, query);
    matched = new Set(matches);
    at = matches.length ? 0 : -1;
    // Only the rows in sight whose look changed are touched: a query costs its matches.
    for (const i of before) if (!matched.has(i)) restyle(i);
    for (const i of matches) if (!before.has(i)) restyle(i);
    restyle(stepped);
    if (at >= 0) { restyle(matches[0]); list.reveal(matches[0]); }
    tell();
  };
  const step = (by) => {
    if (!matches.length) return;
    const before = matches[at];
    at = (at + by + matches.length) % matches.length;
    restyle(before);
    restyle(matches[at]);
    list.reveal(matches[at]);
    tell();
  };
  const field = el('TextInput', {placeholder: t('Search'),
                                 onChange: (e) => find(e.text), onSubmit: () => step(1),
                                 style: {flex: 1, height: 32, color: C.text, backgroundColor: C.card, borderRadius: 6}});
  const arrow = (title, by, label) => {
    const b = button(title, () => step(by), {width: 34, height: 32, backgroundColor: C.accentSoft, color: C.accentText});
    b.set({accessibilityLabel: label});
    return b;
  };
  const view = el('View', {style: {gap: 6, hidden: true}}, [
    text(t('Transcript'), {fontSize: 13, color: C.sub, margin: {top: 6}}),
    el('View', {style: {direction: 'row', gap: 6, align: 'center'}}, [field, arrow('‹', -1, t('Previous match')), arrow('›', 1, t('Next match')), count]),
    list.view,
  ]);

  // Cues that arrived (the first page, or a later one): listed, and searched when a query stands.
  const take = (page) => {
    const from = cues.length;
    for (const c of page) {
      cues.push(c);
      lower.push(String(c.text).toLowerCase());
    }
    list.grow(cues.length);
    if (query.trim()) {
      const more = transcriptSearch(lower, query, from);
      for (const i of more) matched.add(i);
      matches = matches.concat(more);
      if (at < 0 && matches.length) at = 0;
      tell();
    }
  };
  const reset = () => {
    cues = []; lower = []; expected = 0; of = -1; matched = new Set(); matches = []; at = -1; showing = -1;
    list.setCount(0);
    view.set({style: {gap: 6, hidden: true}});
  };
  return {
    view,
    reset,
    // The player's onCaptions: a track's cues once in: the chosen track's, or the first
    // track's with captions off (the transcript stays when the captions go).
    captions: (b) => {
      const whose = b && typeof b.cuesOf === 'number' ? b.cuesOf : (b ? b.chosen : -1);
      if (!b || !b.loaded || whose < 0 || !Array.isArray(b.cues)) { reset(); shown = ''; return; }
      // The same cues told again (another track joined the list, captions turned off over
      // the track listed): the list stays as it is.
      const total = typeof b.count === 'number' ? b.count : b.cues.length;
      const which = JSON.stringify([b.tracks && b.tracks[whose], total, b.cues[0] || null]);
      if (which === shown && cues.length) return;
      shown = which;
      reset();
      of = whose;
      expected = total;
      take(b.cues);
      view.set({style: {gap: 6, hidden: !expected}});
      if (query.trim()) find(query);
    },
    // The player's onCues: the next page of a long track's cues.
    cues: (b) => {
      if (!b || b.of !== of || b.from !== cues.length || !Array.isArray(b.cues)) return;
      take(b.cues);
    },
    // The player's onCue: the cue showing (-1: none); the list follows it unless a search
    // holds it.
    cue: (index) => {
      const before = showing;
      showing = index;
      restyle(before);
      restyle(showing);
      if (!query.trim() && showing >= 0) list.reveal(showing);
    },
    // For the benchmark and the tests: a query as typed, and the matches it found; and how
    // many cues the list holds and how many rows it built.
    search: (typed) => { find(typed); return matches.length; },
    held: () => ({cues: cues.length, expected, rows: list.built()}),
  };
}
