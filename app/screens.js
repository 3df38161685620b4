// The screens: the catalogue, a lesson with its embedded player, and about.
'use strict';

// Wide windows (a desktop) lay out side by side; narrow ones keep the phone's column.
const WIDE = 720;
const CARD_MIN = 240;

// One lesson: a row of a list (narrow) or a card of a grid (wide, `imageHeight` given):
// thumbnail, title, length, download state and its button. Its height is fixed (the room
// for a title of two lines, what was watched, the state and its bar), so that a long
// catalogue is laid out without building it: ROW_HEIGHT, or cardHeight(imageHeight).
const ABOUT_HEIGHT = 108;
const ROW_HEIGHT = ABOUT_HEIGHT + 20;
const cardHeight = (imageHeight) => imageHeight + ABOUT_HEIGHT + 30 + 2 * 8 + 20;
function lessonRow(lesson, open, imageHeight) {
  const card = imageHeight > 0;
  const state = text('', {fontSize: 12, color: C.sub});
  const watched = text('', {fontSize: 12, color: C.sub, hidden: true});
  const bar = el('ProgressBar', {progress: 0, style: {height: 4, hidden: true, color: C.accent}});
  const actionStyle = card ? {height: 30, fontSize: 12} : {width: 96, height: 30, fontSize: 12};
  const action = button('', () => {}, Object.assign({hidden: true}, actionStyle));
  const thumbnail = el('Image', {source: Downloads.thumbnail(lesson),
                                 style: card ? {height: imageHeight, borderRadius: 6, backgroundColor: '#000000'}
                                             : {width: 96, height: 54, borderRadius: 4, backgroundColor: '#000000'}});
  const about = el('View', {style: card ? {gap: 4, height: ABOUT_HEIGHT} : {flex: 1, gap: 4, height: ABOUT_HEIGHT}}, [
    text(lesson.title, {fontSize: 15, fontWeight: 'bold', numberOfLines: 2}),
    text(t('Length {time}', {time: duration(lesson.duration)}) + (lesson.audio ? ' · ' + t('Audio') : ''), {fontSize: 12, color: C.sub}),
    watched,
    state,
    bar,
  ]);
  const row = el('View', {
    onPress: () => open(lesson),
    style: card ? {flex: 1, gap: 8, padding: 10, backgroundColor: C.card, borderRadius: 8, height: cardHeight(imageHeight)}
                : {direction: 'row', gap: 10, padding: 10, backgroundColor: C.card, borderRadius: 8, align: 'center',
                   height: ROW_HEIGHT},
  }, [thumbnail, about, action]);
  const update = () => {
    const seen = Progress.label(lesson);
    watched.set({text: seen, style: {fontSize: 12, hidden: !seen, color: Progress.complete(lesson) ? C.ok : C.accentText}});
    const d = Downloads.describe(lesson);
    state.set({text: d.label, style: {fontSize: 12, color: d.done ? C.ok : d.failed ? C.danger : C.sub}});
    bar.set({progress: d.progress || 0, style: {height: 4, hidden: d.progress === null, color: C.accent}});
    if (d.action) action.set({title: d.action.title, onPress: d.action.run, accessibilityHint: lesson.title,
                              style: Object.assign({backgroundColor: C.accent, color: C.onAccent, borderRadius: 6}, actionStyle)});
    else action.set({style: Object.assign({hidden: true}, actionStyle)});
  };
  update();
  return {view: row, update, id: lesson.id};
}

// The catalogue: the courses' headings and their lessons, in a list that builds only what
// is in sight and a screen either side (virtualList): a course of 20,000 lessons costs
// what one of 20 does, and only the thumbnails of the cards built are asked for.
const GAP = 10;
const HEADING_HEIGHT = 6 + 28 + GAP;
function catalogueScreen(open, app) {
  // Built rows by the list's item, each {update, id}; built headings' updates by item.
  const rows = new Map();
  const headings = new Map();
  let items = []; // {height, make()}: what the list lays out, in order
  const list = virtualList({
    label: t('Courses'),
    render: (i) => el('View', {style: {margin: {horizontal: 12}, height: items[i].height - GAP}}, [items[i].make(i)]),
    dropped: (i) => { rows.delete(i); headings.delete(i); },
    style: {flex: 1},
    onLayout: (f) => {
      const next = f.width >= WIDE ? Math.max(2, Math.floor((f.width - 24 + 12) / (CARD_MIN + 12))) : 1;
      const changed = next !== columns || (next > 1 && Math.abs(f.width - width) >= 1);
      width = f.width;
      columns = next;
      if (changed && shown.length) render();
    },
  });
  const scroll = list.view;
  const refresh = (id) => {
    for (const built of rows.values()) for (const r of built) if (r.id === id) r.update();
    for (const update of headings.values()) update();
  };
  const stopDownloads = Downloads.watch(refresh);
  const stopProgress = Progress.watch(refresh);
  const stop = () => {
    stopDownloads();
    stopProgress();
  };

  // A course's heading, and the button that queues all its lessons while any is left to get.
  const section = (title, lessons, i) => {
    const heading = text(title, {fontSize: 13, color: C.sub, flex: 1});
    if (!lessons || !lessons.some((l) => Downloads.canDownload(l))) return el('View', {style: {margin: {top: 6}}}, [heading]);
    const style = {height: 28, fontSize: 12, backgroundColor: C.accentSoft, color: C.accentText, borderRadius: 6};
    const all = button(t('Download the course'), () => Downloads.requestAll(lessons), style);
    const update = () => all.set({style: Object.assign({hidden: !Downloads.leftToDo(lessons)}, style)});
    update();
    headings.set(i, update);
    return el('View', {style: {direction: 'row', align: 'center', gap: 10, margin: {top: 6}, height: 28}}, [heading, all]);
  };
  // What is listed, kept so that a window resized across WIDE lays it out again.
  let shown = [];
  // Every lesson listed, in order, and where each is (its index there), made when first
  // asked after a listing (not in the pass that shows a large catalogue).
  let listed = null;
  const ordered = () => {
    if (!listed) {
      const order = shown.filter((p) => p.lessons).flatMap((p) => p.lessons);
      listed = {order, place: new Map(order.map((l, i) => [l.id, i]))};
    }
    return listed;
  };
  const besideOf = (lesson, by) => {
    const {order, place} = ordered();
    const at = place.has(lesson.id) ? place.get(lesson.id) : -1;
    return at >= 0 && at + by >= 0 && at + by < order.length ? order[at + by] : null;
  };
  // The first lesson after `lesson` in the order listed (the next course's first after a
  // course's last) that is not complete yet, or null.
  const nextOf = (lesson) => {
    const {order, place} = ordered();
    const at = place.has(lesson.id) ? place.get(lesson.id) : -1;
    if (at < 0) return null;
    for (let i = at + 1; i < order.length; ++i) if (!Progress.complete(order[i])) return order[i];
    return null;
  };
  // The lesson listed before or after `lesson` (what the media keys' previous and next
  // play), or null; and the course a lesson is in.
  const previousOf = (lesson) => besideOf(lesson, -1);
  const followingOf = (lesson) => besideOf(lesson, 1);
  const courseOf = (lesson) => {
    let title = '';
    for (const part of shown) {
      if (part.title) title = part.title;
      else if (part.lessons && part.lessons.some((l) => l.id === lesson.id)) return title;
    }
    return '';
  };
  const openLesson = (lesson) => open(lesson, {nextOf, previousOf, followingOf, courseOf});
  let columns = 1;
  let width = 0;
  // The items of a run of lessons: a row each (narrow), or a line of `columns` cards.
  const addRows = (lessons) => {
    if (columns < 2) {
      for (const lesson of lessons)
        items.push({height: ROW_HEIGHT + GAP, make: (i) => {
          const r = lessonRow(lesson, openLesson);
          rows.set(i, [r]);
          return r.view;
        }});
      return;
    }
    const cardWidth = (width - 24 - 12 * (columns - 1)) / columns;
    const imageHeight = Math.round((cardWidth - 20) * 9 / 16);
    for (let i = 0; i < lessons.length; i += columns) {
      const these = lessons.slice(i, i + columns);
      items.push({height: cardHeight(imageHeight) + GAP, make: (at) => {
        const line = el('View', {style: {direction: 'row', gap: 12}});
        const built = [];
        for (const lesson of these) {
          const r = lessonRow(lesson, openLesson, imageHeight);
          built.push(r);
          line.add(r.view);
        }
        for (let j = these.length; j < columns; ++j) line.add(el('View', {style: {flex: 1}})); // the last line's cards keep their width
        rows.set(at, built);
        return line;
      }});
    }
  };
  const render = () => {
    items = [{height: 12, make: () => el('View')}];
    listed = null;
    for (const part of shown) {
      if (part.make) items.push({height: (part.height || 40) + GAP, make: part.make}); // made anew when built again
      else if (part.title) items.push({height: HEADING_HEIGHT, make: (i) => section(part.title, part.course, i)});
      else addRows(part.lessons);
    }
    list.setCount(items.length, (i) => items[i].height);
  };

  const load = async () => {
    shown = [{height: 20, make: () => text(t('Loading courses…'), {color: C.sub})}];
    render();
    try {
      if (!server) throw new Error(t('No course server given (--arg server=…)'));
      const response = await fetch(server + '/catalogue.json');
      Marks.catalogueArrived = Date.now();
      if (!response.ok) throw new Error(t('The server answered {status}', {status: response.status}));
      // A large catalogue's arrival, reading, ordering and listing each take tens of
      // milliseconds: each in a turn of its own, so that frames go on between them.
      await nextTurn();
      const catalogue = localized(await response.json());
      await nextTurn();
      Progress.setEndpoint(catalogue.progress);
      Downloads.setOrder(catalogue.courses || []);
      shown = [];
      for (const course of catalogue.courses || []) {
        const lessons = course.lessons || [];
        // Kept with a lesson's download, so the storage screen can group by course offline.
        lessons.forEach((l) => { l.course = course.title; });
        shown.push({title: course.title, course: lessons}, {lessons});
      }
      await nextTurn();
      render();
      Marks.catalogueListed = Date.now();
      setTimeout(() => { Marks.catalogueShown = Date.now(); }, 0); // after the pass that lays it out and draws it
      qv.host && qv.host.print && console.info('catalogue shown');
    } catch (e) {
      const offline = Downloads.downloadedLessons();
      shown = [
        {height: 150, make: () => el('View', {style: {padding: 14, gap: 8, backgroundColor: C.dangerSoft, borderRadius: 8}}, [
          text(t('Cannot reach the course server'), {fontWeight: 'bold', color: C.danger}),
          text(e.message, {fontSize: 12, color: C.sub}),
          el('View', {style: {direction: 'row', gap: 10}}, [
            button(t('Retry'), load, {flex: 1, backgroundColor: C.danger}),
            app ? button(t('Change course'), () => app.push(openCourseScreen(app)),
                         {flex: 1, backgroundColor: C.card, color: C.danger}) : null,
          ]),
        ])},
        {title: offline.length ? t('Downloaded lessons') : t('No lessons downloaded yet')},
        {lessons: offline},
      ];
      render();
    }
  };
  load();
  return {title: t('Courses'), view: scroll, leave: stop, reload: load};
}

// A lesson: its player, and its panel (title, actions, and room for what a lesson
// carries) under the player in a narrow window, beside it in a wide one. When the lesson
// ends and `nextOf` names a following one, a card offers it with a countdown; it plays in
// the same place (full screen stays full screen), unless the learner turned that off.
const PANEL = 360;
const NEXT_SECONDS = 5;
// `nav` (none offline): {nextOf, previousOf, followingOf, courseOf} of the catalogue listed.
function lessonScreen(first, app, nav) {
  const nextOf = nav ? nav.nextOf : null;
  const view = el('View', {style: {flex: 1, gap: 10}});
  const inlineBox = {height: 211, backgroundColor: '#000000'};
  const box = el('View', {style: inlineBox});
  const side = el('View', {style: {}}); // the player's side of the page
  let wide = false;
  const title = text('', {fontSize: 18, fontWeight: 'bold'});
  const length = text('', {fontSize: 13, color: C.sub});
  const status = text('', {fontSize: 12, color: C.sub});
  let fullScreen = false;
  let lesson = null, source = '', src = null;

  const setFullScreen = (on) => {
    if (on === fullScreen) return;
    fullScreen = on;
    if (on) {
      app.root.add(box); // over everything, header included
      box.set({style: {position: 'absolute', left: 0, top: 0, right: 0, bottom: 0, backgroundColor: '#000000'}});
    } else {
      side.add(box, 0);
      box.set({style: inlineBox});
    }
  };

  // The card that offers the next lesson, over the player's lower part.
  let countdown = null;
  const card = el('View', {style: {position: 'absolute', right: 16, bottom: 16, width: 300, hidden: true}});
  const dropCard = () => {
    if (countdown) clearInterval(countdown);
    countdown = null;
    clear(card);
    card.set({style: {position: 'absolute', right: 16, bottom: 16, width: 300, hidden: true}});
  };
  const offerNext = () => {
    const next = nextOf ? nextOf(lesson) : null;
    if (!next || readJSON('autoNext', true) === false) return;
    let left = NEXT_SECONDS;
    const counter = text('', {fontSize: 12, color: '#D0D4DA'});
    const tell = () => counter.set({text: n('Playing in {count} second', 'Playing in {count} seconds', left)});
    tell();
    clear(card);
    card.add(el('View', {style: {padding: 12, gap: 6, backgroundColor: '#1D2129E6', borderRadius: 8}}, [
      text(t('Next lesson'), {fontSize: 12, color: '#D0D4DA'}),
      text(next.title, {fontSize: 15, fontWeight: 'bold', color: C.white, numberOfLines: 2}),
      counter,
      el('View', {style: {direction: 'row', gap: 8}}, [
        button(t('Play now'), () => play(next), {flex: 1, height: 32, fontSize: 13}),
        button(t('Cancel'), dropCard, {flex: 1, height: 32, fontSize: 13, backgroundColor: '#3A3F47'}),
      ]),
    ]));
    card.set({style: {position: 'absolute', right: 16, bottom: 16, width: 300, hidden: false}});
    countdown = setInterval(() => {
      left -= 1;
      if (left <= 0) play(next);
      else tell();
    }, 1000);
  };

  // The lesson's outline: its chapters (the catalogue's, else the media's own), the one
  // playing marked; a click plays from there.
  const outline = el('View', {style: {gap: 2}, accessibilityRole: 'list', accessibilityLabel: t('Outline')});
  let outlineRows = [];
  const showOutline = (chapters, index) => {
    if (outlineRows.length !== chapters.length) {
      clear(outline);
      outlineRows = [];
      if (chapters.length) outline.add(text(t('Outline'), {fontSize: 13, color: C.sub, margin: {top: 6}}));
      chapters.forEach((c) => {
        const label = text(duration(c.start) + '  ' + c.title, {fontSize: 14, numberOfLines: 1});
        const row = el('View', {onPress: () => player.set({seek: {to: c.start}}),
                                style: {padding: {vertical: 6, horizontal: 8}, borderRadius: 6}}, [label]);
        outlineRows.push({row, label});
        outline.add(row);
      });
    }
    outlineRows.forEach((r, i) => {
      r.row.set({style: {padding: {vertical: 6, horizontal: 8}, borderRadius: 6, backgroundColor: i === index ? C.accentSoft : C.bg}});
      r.label.set({style: {fontSize: 14, numberOfLines: 1, color: i === index ? C.accentText : C.text, fontWeight: i === index ? 'bold' : 'normal'}});
    });
  };

  const transcript = makeTranscript((seconds) => player.set({seek: {to: seconds}}));
  const player = el('RNPlayerView', {
    style: {flex: 1},
    onChapter: (e) => showOutline(e.chapters || [], e.index),
    onCaptions: (e) => transcript.captions(e),
    onCues: (e) => transcript.cues(e),
    onCue: (e) => transcript.cue(e.index),
    onPlayBackEvent: (e) => {
      if (e.event_type === 10003 || e.event_type === 10006 || e.event_type === 10007) setFullScreen(true);
      else if (e.event_type === 10004) setFullScreen(false);
      else if (e.event_type === 10001) {
        status.set({text: t('Finished'), style: {fontSize: 12, color: C.ok}});
        offerNext();
      }
      console.info('player event', e.event_type);
    },
  });
  box.add(player);
  box.add(card);

  const dl = text('', {fontSize: 13, color: C.sub});
  const dlButton = button('', () => {}, {hidden: true});
  const update = () => {
    const d = Downloads.describe(lesson);
    dl.set({text: d.label || ' ', style: {fontSize: 13, color: d.done ? C.ok : d.failed ? C.danger : C.sub}});
    if (d.action) dlButton.set({title: d.action.title, onPress: d.action.run,
                                style: {height: 36, backgroundColor: C.accentSoft, color: C.accentText, borderRadius: 6}});
    else dlButton.set({style: {hidden: true}});
  };
  const stop = Downloads.watch((id) => lesson && id === lesson.id && update());

  // Shows `l` on this page: its player (in full screen when the page is), its panel.
  const show = (l) => {
    dropCard();
    lesson = l;
    source = Downloads.source(l);
    // One place and one speed per lesson, whichever player and whichever copy plays it.
    src = {url: source, title: l.title, water_mark: watermarkText(), water_type: 2,
           water_color: '#FFFFFF', can_shot: 1, isAudio: !!l.audio, lesson: String(l.id), skip_silence: true};
    if (!l.audio) src.audio_only = false; // offered, the picture on
    if (Array.isArray(l.chapters)) src.chapters = l.chapters;
    Object.assign(src, captions(l));
    // What the desktop's now-playing panel shows; its next and previous come back as
    // QvNowPlaying's events.
    Object.assign(src, nowPlaying(l), {has_next: !!(nav && nav.followingOf(l)), has_previous: !!(nav && nav.previousOf(l))});
    showOutline([], -1);
    transcript.reset();
    player.set({src: fullScreen ? Object.assign({full_screen: 1}, src) : src});
    title.set({text: l.title});
    length.set({text: t('Length {time}', {time: duration(l.duration)}) + (l.audio ? ' · ' + t('Audio lesson') : '')});
    status.set({text: '', style: {fontSize: 12, color: C.sub}});
    update();
    screen.title = l.title;
    if (app.stack.includes(screen)) app.show();
    // A lesson that is not kept here needs the server: say plainly when it cannot be reached.
    if (!/^\//.test(source)) {
      const asked = source;
      fetch(source, {method: 'HEAD'}).catch(() => {
        if (asked === source)
          status.set({text: t('Offline: this lesson is not downloaded'), style: {fontSize: 13, color: C.danger}});
      });
    }
  };
  const play = (l) => show(l);
  // The catalogue's caption files (addresses on the course server; the copies kept with
  // a downloaded lesson), the first shown. The media's own caption streams are offered too.
  const captions = (l) => {
    const own = {embedded_subtitles: true};
    const subtitles = Downloads.captions(l);
    return subtitles.length ? Object.assign(own, {subtitles, subtitle: subtitles[0].language || subtitles[0].label})
                            : own;
  };
  const nowPlaying = (l) => {
    const artwork = Downloads.thumbnail(l);
    return {course: nav ? nav.courseOf(l) : '', artwork: /^(https?:\/\/|\/)/.test(artwork) ? artwork : ''};
  };
  const steps = [
    // The desktop's next and previous go through the course in its order, watched or not.
    qv.events.addListener('QvNowPlaying', 'Next', (b) => {
      const next = lesson && b.lesson === String(lesson.id) && nav ? nav.followingOf(lesson) : null;
      if (next) play(next);
    }),
    qv.events.addListener('QvNowPlaying', 'Previous', (b) => {
      const before = lesson && b.lesson === String(lesson.id) && nav ? nav.previousOf(lesson) : null;
      if (before) play(before);
    }),
  ];

  side.add(box);
  view.add(side);
  // The panel scrolls on its own, under the player (narrow) or beside it (wide): a short
  // window shows the player and as much of the rest as fits, and the wheel or a drag the rest.
  const panelStyle = () => wide ? {padding: {vertical: 12, right: 14}, gap: 8}
                                : {padding: {horizontal: 14, bottom: 12}, gap: 8};
  const panelScrollStyle = () => wide ? {width: PANEL} : {flex: 1};
  const panel = el('View', {style: panelStyle()}, [
    title,
    length,
    status,
    // One lesson plays at a time: the embedded player stops (keeping its place) while the
    // full-screen player is open, and takes up where that one left off.
    button(t('Play full screen'), () => {
      dropCard();
      player.set({stop: 1});
      qv.modules.PlayerModules.startPlayerEx({url: source, name: lesson.title, water_mark: watermarkText(),
                                              water_type: 1, report_close: 1, lesson: String(lesson.id),
                                              skip_silence: true, audio_only: lesson.audio ? undefined : false,
                                              chapters: Array.isArray(lesson.chapters) ? lesson.chapters : undefined,
                                              ...nowPlaying(lesson), ...captions(lesson)});
    }, {height: 40}),
    dl,
    dlButton,
    outline,
    transcript.view,
  ]);
  const panelScroll = el('ScrollView', {style: panelScrollStyle()}, [panel]);
  view.add(panelScroll);

  const closed = qv.events.addListener('PlayerModules', 'PlayerClosed', (b) => {
    if (b.url !== source) return;
    player.set({src: Object.assign({}, src, typeof b.position === 'number' ? {start_at: b.position} : {})});
  });

  // The player keeps 16:9 of its side's width: in a narrow window no more than about half
  // of the height, in a wide one all of it there is.
  view.set({onLayout: (f) => {
    if (fullScreen) return; // the page keeps its layout for the return
    const nowWide = f.width >= WIDE;
    if (nowWide !== wide) {
      wide = nowWide;
      view.set({style: {flex: 1, gap: wide ? 0 : 10, direction: wide ? 'row' : 'column'}});
      side.set({style: wide ? {flex: 1, padding: 12} : {}});
      panel.set({style: panelStyle()});
      panelScroll.set({style: panelScrollStyle()});
    }
    inlineBox.height = wide ? Math.round(Math.min((f.width - PANEL - 24) * 9 / 16, f.height - 24))
                            : Math.round(Math.min(f.width * 9 / 16, f.height * 0.55));
    box.set({style: inlineBox});
  }});

  const screen = {
    title: first.title,
    view,
    leave: () => {
      dropCard();
      stop();
      closed.remove();
      steps.forEach((l) => l.remove());
      player.set({stop: 1}); // settles the resume position while the engine still knows it
      box.remove();
      Progress.sendSoon(1000); // what the stop wrote, on its way to the course server
    },
  };
  show(first);
  return screen;
}

// The first start's screen, and where About leads to change the course: the packaged
// sample course, the courses opened before. Never a dead end.
function openCourseScreen(app) {
  const body = el('View', {style: {padding: 16, gap: 12}});
  const open = (chosen) => {
    writeJSON('course', chosen);
    const known = readJSON('courses', []).filter((c) => c !== chosen);
    writeJSON('courses', [chosen].concat(known).slice(0, 8));
    server = courseAddress(chosen);
    app.openCatalogue();
  };
  const card = (title, detail, action, chosen) => el('View', {
    onPress: () => open(chosen),
    style: {direction: 'row', align: 'center', gap: 12, padding: 14, backgroundColor: C.card, borderRadius: 8},
  }, [
    el('View', {style: {flex: 1, gap: 4}}, [text(title, {fontSize: 16, fontWeight: 'bold'}),
                                            text(detail, {fontSize: 12, color: C.sub})]),
    button(action, () => open(chosen), {width: 110}),
  ]);
  body.add(text(t('Open a course'), {fontSize: 22, fontWeight: 'bold'}));
  body.add(text(t('A course is a web address that holds a catalogue.json'),
                {fontSize: 13, color: C.sub}));
  // The address field: http(s) only, the folder of the course's catalogue.json.
  const problem = text(' ', {fontSize: 12, color: C.danger});
  let typed = server && !/^http:\/\/127\.0\.0\.1:\d+$/.test(server) ? server : '';
  const submit = () => {
    const address = typed.trim().replace(/\/catalogue\.json$/, '').replace(/\/$/, '');
    if (!/^https?:\/\/[^\s/]+/.test(address)) {
      problem.set({text: t('Give an address that starts with http:// or https://')});
      return;
    }
    open(address);
  };
  const field = el('TextInput', {value: typed, placeholder: 'https://example.org/course',  // i18n: an example address
                                 onChange: (e) => { typed = e.text; problem.set({text: ' '}); },
                                 onSubmit: submit,
                                 style: {flex: 1, height: 40, fontSize: 15, color: C.text, backgroundColor: C.card, borderRadius: 6}});
  body.add(el('View', {style: {direction: 'row', gap: 10, align: 'center'}}, [field, button(t('Open'), submit, {width: 110, height: 40})]));
  body.add(problem);
  if (qv.launchArguments.sample)
    body.add(card(t('Sample course'), t('Five short lessons installed with the application, no server needed'),
                  t('Open'), SAMPLE));
  const earlier = readJSON('courses', []).filter((c) => c !== SAMPLE && /^https?:\/\//.test(c));
  if (earlier.length) body.add(text(t('Courses opened before'), {fontSize: 13, color: C.sub, margin: {top: 6}}));
  for (const address of earlier) body.add(card(address, t('A course on the web'), t('Open'), address));
  if (!qv.launchArguments.sample && !earlier.length && !server)
    body.add(text(t('No course server given (--arg server=…)'), {fontSize: 13, color: C.danger}));
  return {title: t('Open a course'), view: el('ScrollView', {style: {flex: 1}}, [body])};
}

// The name the watermark shows instead of the device identifier (when the course gives
// none); kept as it is typed, at most 40 characters.
function displayNameRow() {
  const field = el('TextInput', {value: readJSON('displayName', ''), placeholder: t('Your name'),
                                 onChange: (e) => writeJSON('displayName', String(e.text).slice(0, 40)),
                                 style: {width: 220, height: 34, fontSize: 14, color: C.text, backgroundColor: C.bg, borderRadius: 6}});
  return el('View', {style: {direction: 'row', align: 'center', gap: 12, padding: 12, backgroundColor: C.card, borderRadius: 8}}, [
    el('View', {style: {flex: 1, gap: 2}}, [
      text(t('Name on the watermark'), {fontSize: 14}),
      text(t('Empty: the device identifier'), {fontSize: 12, color: C.sub}),
    ]),
    field,
  ]);
}

// The setting for the card that offers the next lesson when one ends.
function autoNextRow() {
  const label = () => readJSON('autoNext', true) !== false ? t('On') : t('Off');
  const toggle = button(label(), () => {
    writeJSON('autoNext', readJSON('autoNext', true) === false);
    toggle.set({title: label()});
  }, {width: 110});
  return el('View', {style: {direction: 'row', align: 'center', gap: 12, padding: 12, backgroundColor: C.card, borderRadius: 8}}, [
    text(t('Offer the next lesson when one ends'), {flex: 1, fontSize: 14}),
    toggle,
  ]);
}

// The language the application reads: the desktop's, or one chosen here. Each language is
// named in itself, as language menus do.
const LANGUAGES = [['system', N_('System')], ['zh_CN', '中文'], ['en', 'English']]; // i18n: own names
function languageRow() {
  const label = () => {
    const [value, name] = LANGUAGES.find(([v]) => v === qv.i18n.setting) || LANGUAGES[0];
    return value === 'system' ? t(name) : name;
  };
  const toggle = button(label(), () => {
    const at = LANGUAGES.findIndex(([v]) => v === qv.i18n.setting);
    qv.i18n.setLanguage(LANGUAGES[(at + 1) % LANGUAGES.length][0]);
    toggle.set({title: label()});
  }, {width: 130});
  return el('View', {style: {direction: 'row', align: 'center', gap: 12, padding: 12, backgroundColor: C.card, borderRadius: 8}}, [
    text(t('Language'), {flex: 1, fontSize: 14}),
    toggle,
  ]);
}

// The quality of streamed lessons' downloads, a tap to the next choice.
function qualityRow() {
  const label = () => t((Downloads.QUALITIES.find(([v]) => v === Downloads.quality()) || Downloads.QUALITIES[0])[1]);
  const toggle = button(label(), () => {
    const all = Downloads.QUALITIES.map(([v]) => v);
    Downloads.setQuality(all[(all.indexOf(Downloads.quality()) + 1) % all.length]);
    toggle.set({title: label()});
  }, {width: 130});
  return el('View', {style: {direction: 'row', align: 'center', gap: 12, padding: 12, backgroundColor: C.card, borderRadius: 8}}, [
    text(t('Download quality (streamed lessons)'), {flex: 1, fontSize: 14}),
    toggle,
  ]);
}

// What the kept lessons take, by course, and the free space left; a course's or a
// lesson's downloads deleted here (only inside the downloads folder).
function storageScreen() {
  const body = el('View', {style: {padding: 12, gap: 10}});
  const summary = text(t('Measuring…'), {fontSize: 14});
  let sizes = {};
  const ask = () => {
    const lessons = {};
    for (const [id, d] of Object.entries(Downloads.saved)) lessons[id] = d.path;
    qv.modules.DownloadManager.usage({folder: downloadsFolder, lessons});
  };
  const render = (used, free) => {
    clear(body);
    body.add(text(t('Storage'), {fontSize: 20, fontWeight: 'bold'}));
    summary.set({text: t('Used {used} · Free {free}', {used: megabytes(used), free: free >= 0 ? megabytes(free) : '—'})});
    body.add(summary);
    // Courses and their lessons in the catalogue's order.
    const courses = {};
    const byLesson = Downloads.byOrder(Downloads.order.lessons);
    for (const [id, d] of Object.entries(Downloads.saved).sort(([a], [b]) => byLesson(a, b))) {
      const name = (d.lesson && d.lesson.course) || t('Other');
      (courses[name] = courses[name] || []).push([id, d]);
    }
    if (!Object.keys(courses).length) body.add(text(t('Nothing downloaded'), {color: C.sub}));
    const byCourse = Downloads.byOrder(Downloads.order.courses);
    for (const [name, list] of Object.entries(courses).sort(([a], [b]) => byCourse(a, b))) {
      const total = list.reduce((n, [id]) => n + (sizes[id] || 0), 0);
      body.add(el('View', {style: {direction: 'row', align: 'center', gap: 10, margin: {top: 6}}}, [
        text(name + ' · ' + megabytes(total), {flex: 1, fontSize: 14, fontWeight: 'bold'}),
        button(t('Delete course'), () => confirmAction(
                 n('Delete the downloaded lesson of “{course}”?', 'Delete the {count} downloaded lessons of “{course}”?',
                   list.length, {course: name}), t('Delete'), () => { list.forEach(([id]) => Downloads.remove(id)); setTimeout(ask, 300); }),
               {height: 28, fontSize: 12, backgroundColor: C.dangerSoft, color: C.danger, borderRadius: 6}),
      ]));
      for (const [id, d] of list) {
        body.add(el('View', {style: {direction: 'row', align: 'center', gap: 10, padding: 10, backgroundColor: C.card, borderRadius: 8}}, [
          text(((d.lesson && d.lesson.title) || id), {flex: 1, fontSize: 14, numberOfLines: 1}),
          text(megabytes(sizes[id] || 0), {fontSize: 12, color: C.sub}),
          button(t('Delete'), () => confirmAction(
                   t('Delete the download of “{lesson}”?', {lesson: (d.lesson && d.lesson.title) || id}), t('Delete'),
                   () => { Downloads.remove(id); setTimeout(ask, 300); }),
                 {width: 90, height: 28, fontSize: 12, backgroundColor: C.dangerSoft, color: C.danger, borderRadius: 6}),
        ]));
      }
    }
  };
  const listener = qv.events.addListener('DownloadManager', 'DownloadUsage', (b) => {
    sizes = b.sizes || {};
    render(b.used, b.free);
  });
  render(0, -1);
  summary.set({text: t('Measuring…')});
  ask();
  return {title: t('Storage'), view: el('ScrollView', {style: {flex: 1}}, [body]),
          leave: () => listener.remove()};
}

function aboutScreen(app) {
  const row = (label, value) => el('View', {style: {gap: 2, padding: 12, backgroundColor: C.card, borderRadius: 8}}, [
    text(label, {fontSize: 12, color: C.sub}),
    text(value || '—', {fontSize: 14}),
  ]);
  return {
    title: t('About'),
    about: true,
    view: el('ScrollView', {style: {flex: 1}}, [
      el('View', {style: {padding: 12, gap: 10}}, [
        text(t('qvplayer course player'), {fontSize: 20, fontWeight: 'bold'}),
        row(t('Version'), APP_VERSION),
        row(t('Device identifier'), qv.modules.QvDeviceID.DeviceUUID),
        row(t('Course server'), server),
        button(t('Change course'), () => app.push(openCourseScreen(app)), {height: 40}),
        row(t('Downloads folder'), downloadsFolder),
        row(t('Snapshots folder'), qv.launchArguments.snapshots || ''),
        row(t('Downloaded'), n('{count} lesson', '{count} lessons', Downloads.downloadedLessons().length)),
        button(t('Storage'), () => app.push(storageScreen()), {height: 40}),
        languageRow(),
        qualityRow(),
        autoNextRow(),
        displayNameRow(),
      ]),
    ]),
  };
}
