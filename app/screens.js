// The screens: the catalogue, a lesson with its embedded player, and about.
'use strict';

// One lesson in a list: thumbnail, title, length, download state and its button.
function lessonRow(lesson, open) {
  const state = text('', {fontSize: 12, color: C.sub});
  const bar = el('ProgressBar', {progress: 0, style: {height: 4, hidden: true, color: C.accent}});
  const action = button('', () => {}, {width: 96, height: 30, fontSize: 12, hidden: true});
  const row = el('View', {
    onPress: () => open(lesson),
    style: {direction: 'row', gap: 10, padding: 10, backgroundColor: C.card, borderRadius: 8, align: 'center'},
  }, [
    el('Image', {source: lesson.thumbnail ? server + '/' + lesson.thumbnail : 'sun',
                 style: {width: 96, height: 54, borderRadius: 4, backgroundColor: '#000000'}}),
    el('View', {style: {flex: 1, gap: 4}}, [
      text(lesson.title, {fontSize: 15, fontWeight: 'bold', numberOfLines: 2}),
      text('时长 ' + duration(lesson.duration) + (lesson.audio ? ' · 音频 Audio' : ''), {fontSize: 12, color: C.sub}),
      state,
      bar,
    ]),
    action,
  ]);
  const update = () => {
    const d = Downloads.describe(lesson);
    state.set({text: d.label, style: {fontSize: 12, color: d.done ? C.ok : C.sub}});
    bar.set({progress: d.progress || 0, style: {height: 4, hidden: d.progress === null, color: C.accent}});
    if (d.action) action.set({title: d.action.title, onPress: d.action.run,
                              style: {width: 96, height: 30, fontSize: 12, backgroundColor: C.accent, color: C.white, borderRadius: 6}});
    else action.set({style: {width: 96, height: 30, hidden: true}});
  };
  update();
  return {view: row, update, id: lesson.id};
}

function catalogueScreen(open) {
  const scroll = el('ScrollView', {style: {flex: 1}});
  const body = el('View', {style: {padding: 12, gap: 10}});
  scroll.add(body);
  let rows = [];
  const stop = Downloads.watch((id) => rows.filter((r) => r.id === id).forEach((r) => r.update()));

  const section = (title) => text(title, {fontSize: 13, color: C.sub, margin: {top: 6}});
  const addRows = (lessons) => {
    for (const lesson of lessons) {
      const r = lessonRow(lesson, open);
      rows.push(r);
      body.add(r.view);
    }
  };

  const load = async () => {
    clear(body);
    rows = [];
    body.add(text('正在加载课程… Loading courses…', {color: C.sub}));
    try {
      if (!server) throw new Error('没有课程服务器地址 No course server given (--arg server=…)');
      const response = await fetch(server + '/catalogue.json');
      if (!response.ok) throw new Error('服务器回答 ' + response.status + ' The server answered ' + response.status);
      const catalogue = await response.json();
      clear(body);
      for (const course of catalogue.courses || []) {
        body.add(section(course.title));
        addRows(course.lessons || []);
      }
      qv.host && qv.host.print && console.info('catalogue shown');
    } catch (e) {
      clear(body);
      body.add(el('View', {style: {padding: 14, gap: 8, backgroundColor: '#FDECEA', borderRadius: 8}}, [
        text('无法连接课程服务器 Cannot reach the course server', {fontWeight: 'bold', color: C.danger}),
        text(e.message, {fontSize: 12, color: C.sub}),
        button('重试 Retry', load, {backgroundColor: C.danger}),
      ]));
      const offline = Downloads.downloadedLessons();
      body.add(section(offline.length ? '已下载的课程 Downloaded lessons' : '还没有下载的课程 No lessons downloaded yet'));
      addRows(offline);
    }
  };
  load();
  return {title: '课程 Courses', view: scroll, leave: stop, reload: load};
}

function lessonScreen(lesson, app) {
  const view = el('View', {style: {flex: 1, gap: 10}});
  const inlineBox = {height: 211, backgroundColor: '#000000'};
  const box = el('View', {style: inlineBox});
  const status = text('', {fontSize: 12, color: C.sub});
  let fullScreen = false;

  const setFullScreen = (on) => {
    if (on === fullScreen) return;
    fullScreen = on;
    if (on) {
      app.root.add(box); // over everything, header included
      box.set({style: {position: 'absolute', left: 0, top: 0, right: 0, bottom: 0, backgroundColor: '#000000'}});
    } else {
      view.add(box, 0);
      box.set({style: inlineBox});
    }
  };

  const source = Downloads.source(lesson);
  const src = {url: source, title: lesson.title, water_mark: '学员 ' + learner, water_type: 2,
               water_color: '#FFFFFF', can_shot: 1, isAudio: !!lesson.audio};
  const player = el('RNPlayerView', {
    src,
    style: {flex: 1},
    onPlayBackEvent: (e) => {
      if (e.event_type === 10003 || e.event_type === 10006 || e.event_type === 10007) setFullScreen(true);
      else if (e.event_type === 10004) setFullScreen(false);
      else if (e.event_type === 10001) status.set({text: '已看完 Finished', style: {fontSize: 12, color: C.ok}});
      console.info('player event', e.event_type);
    },
  });
  box.add(player);

  const dl = text('', {fontSize: 13, color: C.sub});
  const dlButton = button('', () => {}, {hidden: true});
  const update = () => {
    const d = Downloads.describe(lesson);
    dl.set({text: d.label || ' ', style: {fontSize: 13, color: d.done ? C.ok : C.sub}});
    if (d.action) dlButton.set({title: d.action.title, onPress: d.action.run,
                                style: {height: 36, backgroundColor: C.accentSoft, color: C.accent, borderRadius: 6}});
    else dlButton.set({style: {hidden: true}});
  };
  const stop = Downloads.watch((id) => id === lesson.id && update());
  update();

  view.add(box);
  view.add(el('View', {style: {padding: {horizontal: 14}, gap: 8}}, [
    text(lesson.title, {fontSize: 18, fontWeight: 'bold'}),
    text('时长 Length ' + duration(lesson.duration) + (lesson.audio ? ' · 音频课程 Audio lesson' : ''), {fontSize: 13, color: C.sub}),
    status,
    // One lesson plays at a time: the embedded player stops (keeping its place) while the
    // full-screen player is open, and takes up where that one left off.
    button('全屏播放 Play full screen', () => {
      player.set({stop: 1});
      qv.modules.PlayerModules.startPlayerEx({url: source, name: lesson.title, water_mark: '学员 ' + learner,
                                              water_type: 1, report_close: 1});
    }, {height: 40}),
    dl,
    dlButton,
  ]));

  const closed = qv.events.addListener('PlayerModules', 'PlayerClosed', (b) => {
    if (b.url !== source) return;
    player.set({src: Object.assign({}, src, typeof b.position === 'number' ? {start_at: b.position} : {})});
  });

  // The player keeps 16:9 of the width, and no more than about half of a wide window.
  view.set({onLayout: (f) => {
    inlineBox.height = Math.round(Math.min(f.width * 9 / 16, f.height * 0.55));
    if (!fullScreen) box.set({style: inlineBox});
  }});

  return {
    title: lesson.title,
    view,
    leave: () => {
      stop();
      closed.remove();
      player.set({stop: 1}); // settles the resume position while the engine still knows it
      box.remove();
    },
  };
}

function aboutScreen() {
  const row = (label, value) => el('View', {style: {gap: 2, padding: 12, backgroundColor: C.card, borderRadius: 8}}, [
    text(label, {fontSize: 12, color: C.sub}),
    text(value || '—', {fontSize: 14}),
  ]);
  return {
    title: '关于 About',
    view: el('ScrollView', {style: {flex: 1}}, [
      el('View', {style: {padding: 12, gap: 10}}, [
        text('qvplayer 课程播放器 Course player', {fontSize: 20, fontWeight: 'bold'}),
        row('版本 Version', APP_VERSION),
        row('设备标识 Device identifier', qv.modules.QvDeviceID.DeviceUUID),
        row('课程服务器 Course server', server),
        row('下载文件夹 Downloads folder', downloadsFolder),
        row('截图文件夹 Snapshots folder', qv.launchArguments.snapshots || ''),
        row('已下载 Downloaded', String(Downloads.downloadedLessons().length) + ' 节课 lessons'),
      ]),
    ]),
  };
}
