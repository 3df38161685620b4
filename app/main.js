// The application: a header with back and about, and a stack of screens under it.
'use strict';

qv.registerApp('qvPlayer2_2', (root) => {
  root.set({style: {backgroundColor: C.bg}});
  confirmRoot = root;
  const back = button('‹ ' + t('Back'), () => app.pop(), {width: 96, backgroundColor: C.bar, color: C.onBar, hidden: true});
  const title = text('', {flex: 1, color: C.onBar, fontSize: 17, fontWeight: 'bold', textAlign: 'center', numberOfLines: 1});
  const about = button(t('About'), () => app.push(aboutScreen(app)), {width: 96, backgroundColor: C.bar, color: C.onBar});
  const headerStyle = () => ({direction: 'row', align: 'center', height: 52, padding: {horizontal: 8},
                              backgroundColor: C.bar, gap: 6});
  const header = el('View', {style: headerStyle()}, [back, title, about]);
  const content = el('View', {style: {flex: 1}});
  root.add(header);
  root.add(content);

  const app = {
    root,
    stack: [],
    // Covered screens stay in the tree, hidden: an element taken out of the tree ends at
    // the end of the turn, and a screen under another comes back as it was.
    show() {
      const top = this.stack[this.stack.length - 1];
      for (const screen of this.stack) {
        if (!screen.holder) {
          screen.holder = el('View', {style: {flex: 1}}, [screen.view]);
          content.add(screen.holder);
        }
        screen.holder.set({style: {flex: 1, hidden: screen !== top}});
      }
      title.set({text: top.title});
      back.set({style: {width: 96, backgroundColor: C.bar, color: C.onBar, borderRadius: 6, height: 34,
                        fontSize: 14, hidden: this.stack.length < 2}});
      about.set({style: {width: 96, backgroundColor: C.bar, color: C.onBar, borderRadius: 6, height: 34,
                         fontSize: 14, hidden: top.about === true}});
    },
    push(screen) {
      this.stack.push(screen);
      this.show();
    },
    pop() {
      if (this.stack.length < 2) return;
      const gone = this.stack.pop();
      if (gone.leave) gone.leave();
      gone.holder.remove();
      this.show();
    },
  };
  // The catalogue of the course chosen: the stack under it goes (the course changed).
  app.clear = () => {
    while (app.stack.length) {
      const gone = app.stack.pop();
      if (gone.leave) gone.leave();
      gone.holder && gone.holder.remove();
    }
  };
  app.openCatalogue = () => {
    app.clear();
    app.push(catalogueScreen((lesson, nav) => app.push(lessonScreen(lesson, app, nav)), app));
  };
  // A click on the desktop's notice of a download: that lesson's page.
  qv.events.addListener('DownloadManager', 'DownloadOpened', (b) => {
    const d = Downloads.saved[b.key];
    if (d && d.lesson) app.push(lessonScreen(d.lesson, app, null));
  });
  // Esc, Backspace, Alt+Left and the mouse's back button that no player took go back a screen.
  qv.events.addListener('QvNavigation', 'Back', () => { if (!closeSheet()) app.pop(); });
  // Another language or look: every screen is made again in it, and About shows again where
  // the choice was made.
  const remake = () => {
    back.set({title: '‹ ' + t('Back')});
    about.set({title: t('About')});
    title.set({style: {flex: 1, color: C.onBar, fontSize: 17, fontWeight: 'bold', textAlign: 'center', numberOfLines: 1}});
    root.set({style: {backgroundColor: C.bg}});
    header.set({style: headerStyle()});
    const inAbout = app.stack.length && app.stack[app.stack.length - 1].about;
    if (server) {
      app.openCatalogue();
    } else {
      app.clear();
      app.push(openCourseScreen(app));
    }
    if (inAbout) app.push(aboutScreen(app));
  };
  qv.i18n.onChange(remake);
  qv.appearance.onChange(() => { applyTheme(); remake(); });
  Downloads.start();
  Progress.start();
  if (server) app.openCatalogue();
  else app.push(openCourseScreen(app));
});
