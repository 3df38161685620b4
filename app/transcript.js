// qvplayer's course application: the transcript under a lesson's player. The chosen
// caption track's cues, or the first track's while captions are off (the player's own cue
// model, from its onCaptions), as a list that
// follows the lesson: the cue showing is marked and kept in sight, a click on a cue plays
// from its start. A search marks the cues that hold every word typed (any case); Enter
// and the arrows step through them, the list showing each in turn.
'use strict';

// The indexes of the cues whose text holds every word of `query`; none for an empty
// query. `lower`: the cues' texts in lower case, made once a track.
function transcriptSearch(lower, query) {
  const words = String(query).toLowerCase().split(/\s+/).filter((w) => w);
  const found = [];
  if (!words.length) return found;
  for (let i = 0; i < lower.length; ++i) {
    const t = lower[i];
    let all = true;
    for (const w of words) if (!t.includes(w)) { all = false; break; }
    if (all) found.push(i);
  }
  return found;
}

// `seek(seconds)` plays from there. Answers {view, captions(body), cue(index), reset()}.
function makeTranscript(seek) {
  let cues = [];
  let lower = [];
  let rows = [];
  let showing = -1; // the cue playing
  let matched = new Uint8Array(0);
  let matches = [];
  let at = -1; // the match stepped to, an index into `matches`
  let query = '';
  let shown = ''; // which track's cues the list holds

  const rowStyle = (i) => ({
    fontSize: 13, numberOfLines: 0, padding: {vertical: 4, horizontal: 6}, borderRadius: 4,
    backgroundColor: i === showing ? C.accentSoft : (matched[i] ? '#FFF1C2' : C.card),
    color: i === showing ? C.accent : C.text,
    fontWeight: at >= 0 && matches[at] === i ? 'bold' : 'normal',
  });
  const restyle = (i) => { if (i >= 0 && i < rows.length) rows[i].set({style: rowStyle(i)}); };

  const count = text('', {fontSize: 12, color: C.sub, width: 86});
  const list = el('ScrollView', {style: {height: 220, backgroundColor: C.card, borderRadius: 6, padding: 4}});
  const reveal = (i) => {
    const f = i >= 0 && i < rows.length ? rows[i].frame : null;
    if (f) list.set({reveal: {y: f.y, height: f.height}});
  };
  const tell = () => count.set({text: !query.trim() ? '' : matches.length ? (at + 1) + '/' + matches.length
                                                                            : '无结果 No match'});
  const find = (typed) => {
    query = typed;
    const found = transcriptSearch(lower, query);
    const now = new Uint8Array(cues.length);
    for (const i of found) now[i] = 1;
    const before = at >= 0 ? matches[at] : -1;
    const was = matched;
    matched = now;
    matches = found;
    at = found.length ? 0 : -1;
    // Only the rows whose look changed are touched: a query costs its matches, not the list.
    for (let i = 0; i < rows.length; ++i) if (was[i] !== now[i]) restyle(i);
    restyle(before);
    if (at >= 0) { restyle(matches[0]); reveal(matches[0]); }
    tell();
  };
  const step = (by) => {
    if (!matches.length) return;
    const before = matches[at];
    at = (at + by + matches.length) % matches.length;
    restyle(before);
    restyle(matches[at]);
    reveal(matches[at]);
    tell();
  };
  const field = el('TextInput', {placeholder: '搜索 Search',
                                 onChange: (e) => find(e.text), onSubmit: () => step(1),
                                 style: {flex: 1, height: 32, backgroundColor: C.card, borderRadius: 6}});
  const arrow = (title, by) => button(title, () => step(by),
                                      {width: 34, height: 32, backgroundColor: C.accentSoft, color: C.accent});
  const view = el('View', {style: {gap: 6, hidden: true}}, [
    text('字幕文稿 Transcript', {fontSize: 13, color: C.sub, margin: {top: 6}}),
    el('View', {style: {direction: 'row', gap: 6, align: 'center'}}, [field, arrow('‹', -1), arrow('›', 1), count]),
    list,
  ]);

  const reset = () => {
    clear(list);
    cues = []; lower = []; rows = []; matched = new Uint8Array(0); matches = []; at = -1; showing = -1;
    view.set({style: {gap: 6, hidden: true}});
  };
  return {
    view,
    reset,
    // The player's onCaptions: a track's cues once in: the chosen track's, or the first
    // track's with captions off (the transcript stays when the captions go).
    captions: (b) => {
      const of = b && typeof b.cuesOf === 'number' ? b.cuesOf : (b ? b.chosen : -1);
      if (!b || !b.loaded || of < 0 || !Array.isArray(b.cues)) { reset(); shown = ''; return; }
      // The same cues told again (another track joined the list, captions turned off over
      // the track listed): the list stays as it is.
      const track = b.tracks && b.tracks[of];
      const which = JSON.stringify([track, b.cues.length, b.cues.length && b.cues[b.cues.length - 1]]);
      if (which === shown && rows.length) return;
      shown = which;
      reset();
      cues = b.cues;
      matched = new Uint8Array(cues.length);
      lower = cues.map((c) => String(c.text).toLowerCase());
      rows = cues.map((c, i) => {
        const row = el('Text', {text: duration(c.start) + '  ' + String(c.text).replace(/\n/g, ' '),
                                onPress: () => seek(c.start), style: rowStyle(i)});
        list.add(row);
        return row;
      });
      view.set({style: {gap: 6, hidden: !cues.length}});
      find(query);
    },
    // The player's onCue: the cue showing (-1: none); the list follows it unless a search
    // holds it.
    cue: (index) => {
      const before = showing;
      showing = index;
      restyle(before);
      restyle(showing);
      if (!query.trim()) reveal(showing);
    },
    // For the benchmark and the tests: a query as typed, and the matches it found.
    search: (typed) => { find(typed); return matches.length; },
  };
}
