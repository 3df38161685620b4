// The headless tour of the course application, run by `qvplayer --automation
// app/automation.js --automation app/tour.js` (scripts/run
// without a display, and the end-to-end test). Phase "online" (the default): the
// catalogue, a lesson playing embedded and turned full screen, the full-screen player, a
// download to the end, a whole course (its HLS lesson too) and the storage screen. Phase
// "offline" (the server is gone): the error with its retry button, and the downloaded
// lessons playing from their files (lesson 1 with its captions, lesson 5 from its kept
// playlist). One line
// per step; a screenshot per step into qv.launchArguments.shots; the exit status says
// whether it all worked. Phase "first-run": no course given, the sample course opened.
// Phase "languages": the catalogue, a lesson page with its overlay, the full-screen
// player's keys, About and an alert each in one language, then the other language chosen.
// The steps hold in a wide window and in a phone-shaped one.
'use strict';

(async () => {
  // The application's texts in the language it reads, and the sample course's lessons by
  // number ("第一课", or "Lesson 1"), so that the tour runs in either language.
  const tt = qv.i18n.t;
  const lesson = (k) => (qv.i18n.language === 'zh_CN' ? '第' + '一二三四五'[k - 1] + '课' : 'Lesson ' + k);
  const shots = qv.launchArguments.shots || '/tmp';
  const phase = qv.launchArguments.phase || 'online';
  let step = 0;
  const done = async (name, detail) => {
    step += 1;
    const file = shots + '/tour-' + phase + '-' + step + '-' + name + '.png';
    await qv.host.screenshot(file);
    qv.host.print('step ' + step + ' ' + name + ': ' + detail + ' (' + file + ')');
  };
  try {
    if (phase === 'first-run') {
      // No course given: the screen that opens one, and the packaged sample course.
      await waitFor('the screen that opens a course', () => find(tt('Sample course')));
      await done('open-a-course', 'the first start offers the sample course and an address field');
      const field = await waitFor('the address field', () => findClass('ui::TextField'));
      await qv.host.tap(field.frame.x + 20, field.frame.y + field.frame.height / 2);
      await qv.host.type('ftp://example.org');
      await qv.host.key('enter');
      await waitFor('the address refused', () => find('http:// or https://'));
      await tapText(tt('Sample course'));
      await waitFor('the sample course', () => find(lesson(1)));
      await done('sample-course', 'the sample course, served by the application itself');
      // A course by its address, typed on the screen About leads to.
      await tapText(exactly(tt('About')));
      await tapText(tt('Change course'));
      const again = await waitFor('the address field', () => findClass('ui::TextField'));
      await qv.host.tap(again.frame.x + 20, again.frame.y + again.frame.height / 2);
      await qv.host.type(qv.launchArguments.typed);
      await done('typed-address', 'an address typed into the field');
      await qv.host.key('enter');
      await waitFor('the typed course', () => find(lesson(2)) && !find(tt('Change course')));
      const kept = JSON.parse(qv.storage.getItem('course'));
      if (kept !== qv.launchArguments.typed.replace(/\/$/, '')) throw new Error('the course kept is ' + kept);
      qv.host.print('tour first-run: opened ' + qv.launchArguments.typed);
      qv.host.print('tour first-run: ok');
      qv.host.exit(0);
    } else if (phase === 'online') {
      await waitFor('the catalogue', () => find(lesson(1)));
      await done('catalogue', 'the courses and their lessons are listed');

      await tapText(lesson(1));
      await waitFor('the embedded player to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      });
      await waitFor('the lesson\'s outline', () => find(tt('Outline')));
      await done('lesson', 'lesson 1 plays in its embedded player at ' + elapsed() + ', its outline beside it');
      // The transcript of the lesson's captions: a search marks its cue, a click plays
      // from that cue's start.
      await waitFor('the transcript', () => find(tt('Transcript')) && find('This is a test card'));
      const search = await waitFor('the transcript\'s search', () => findClass('ui::TextField'));
      await qv.host.tap(search.frame.x + 20, search.frame.y + search.frame.height / 2);
      await qv.host.type('TEST card');
      await waitFor('the one match counted', () => find('1/1'));
      await tapText('This is a test card');
      await waitFor('the cue to play', () => {
        const t = elapsed();
        return t && t >= '00:06' && t < '00:09' && t;
      });
      await done('transcript', 'a search in the transcript found its cue, a click on it plays from ' + elapsed());

      // A chapter of the outline plays from its start.
      await tapText('测试图 The card');
      await waitFor('the chapter to play', () => {
        const t = elapsed();
        return t && t >= '00:06' && t < '00:14';
      });

      // The overlay's full-screen button: the page gives the player the whole screen.
      const overlay = findClass('QvControlView');
      const fr = overlay.frame;
      await qv.host.tap(fr.x + fr.width - 22, fr.y + fr.height - 27);
      await waitFor('the player to fill the screen', () => {
        const p = findClass('QvPlayerView');
        return p && p.frame.height > 600;
      });
      await sleep(500);
      await done('embedded-full-screen', 'the embedded player fills the screen (event 10003)');
      const big = findClass('QvControlView').frame;
      await qv.host.tap(big.x + big.width - 22, big.y + big.height - 27);
      await waitFor('the player back in the page', () => {
        const p = findClass('QvPlayerView');
        return p && p.frame.height < qv.host.views().frame.height - 100;
      });

      const portrait = () => {
        const screen = qv.host.views().frame;
        return screen.height > screen.width;
      };
      const upright = portrait(); // a phone-shaped window turns for the full-screen player
      await tapText(tt('Play full screen'));
      await waitFor('the full-screen player' + (upright ? ' (the screen turned to landscape)' : ''),
                    () => !find(tt('Play full screen'), front()) && !portrait());
      await sleep(2500);
      await qv.host.tap(400, 180); // shows the controls
      await sleep(700);
      await done('full-screen-player', 'the full-screen player, turned to landscape, with its controls');
      await qv.host.tap(32, 25); // back
      await waitFor('the lesson page again' + (upright ? ' (upright)' : ''),
                    () => find(tt('Play full screen'), front()) && portrait() === upright);
      await sleep(600);

      await tapText(exactly(tt('Download')));
      await waitFor('the download to finish', () => find(exactly(tt('Downloaded'))), 60);
      await done('downloaded', 'lesson 1 downloaded to the end');
      // Near the end, the card that offers the next lesson; "play now" plays it here.
      await qv.host.key('9');
      await waitFor('the next lesson offered', () => find(tt('Next lesson')), 20);
      await done('next-lesson', 'the lesson ended: the next one offered with a countdown');
      await tapText(tt('Play now'));
      await waitFor('the next lesson on the page', () => find(lesson(2)) && !find(tt('Next lesson')));
      await waitFor('the next lesson to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      });
      await tapText(tt('Back'));
      await waitFor('the catalogue', () => find(lesson(2)));
      await waitFor('what was watched on the cards', () => find(tt('{percent}% watched').replace('{percent}%', '').trim()) || find(tt('Completed')));
      await waitFor('what was watched sent to the course server',
                    () => qv.storage.getItem('progressOutbox') === '{}', 20);
      await done('catalogue-watched', 'the catalogue shows what was watched of each lesson');
      // The second course whole, its streamed lesson with it: each lesson kept in order.
      const kept = findAll(exactly(tt('Downloaded'))).length;
      await scrollTo(lesson(5));
      const courseButtons = findAll(tt('Download the course'));
      const last = courseButtons[courseButtons.length - 1];
      await qv.host.tap(last.x, last.y);
      await waitFor('the course downloaded', () => findAll(exactly(tt('Downloaded'))).length >= kept + 2, 90);
      await done('course-downloaded', 'the second course downloaded whole, its HLS lesson kept as a playlist and segments');
      await tapText(exactly(tt('About')));
      await tapText(tt('Storage'));
      await waitFor('the storage measured', () => find(tt('Used {used} · Free {free}').split(' {used}')[0]));
      await done('storage', 'what the kept lessons take, by course, and the free space');
      await qv.host.key('escape');
      qv.host.print('tour online: ok');
      qv.host.exit(0);
    } else if (phase === 'languages') {
      // Every screen in the one language the application reads: no Chinese in English, and
      // no English word beside Chinese (key names, addresses and units aside). What the
      // course gives (its chapters and captions, in both languages) is shown as it comes.
      const english = qv.i18n.language === 'en';
      const content = ['开场 Opening', '测试图 The card', '结束 Closing', '欢迎来到第一课', '这是一张', '下一课见',
                       '中文 Chinese'];
      const allowed = /\b(qvplayer|https?|json|catalogue|MB|GB|kB|PgUp|PgDn|Esc|Backspace|Enter|Home|End|Tab|Alt|Shift|Ctrl|server|arg)\b/g;
      const texts = (node = qv.host.views(), out = []) => {
        if (!node || node.hidden || node.alpha < 0.01) return out;
        if (node.text && node.frame.width > 0) out.push(node.text);
        for (const child of node.children || []) texts(child, out);
        return out;
      };
      const oneLanguage = async (where) => {
        const inEnglish = qv.i18n.language === 'en';
        const wrong = texts().filter((text) => {
          if (content.some((c) => text.includes(c))) return false;
          if (inEnglish) return /\p{Script=Han}/u.test(text);
          return /\p{Script=Han}/u.test(text) && /[A-Za-z]{3,}/.test(text.replace(allowed, ''));
        });
        if (wrong.length) throw new Error(where + ' mixes languages: ' + JSON.stringify(wrong));
        await done(where, 'every text in ' + qv.i18n.language);
      };
      await waitFor('the catalogue', () => find(lesson(1)));
      await oneLanguage('catalogue');
      await tapText(lesson(1));
      await waitFor('the lesson to play', () => { const t = elapsed(); return t && t !== '00:00' && t; });
      await waitFor('the transcript', () => find(tt('Transcript')));
      const overlay = findClass('QvControlView').frame;
      for (let i = 0; i < 3 && !find(exactly(tt('CC'))); ++i) { // its controls (a tap shows or hides them)
        await qv.host.tap(overlay.x + overlay.width / 2, overlay.y + overlay.height / 2);
        await sleep(500);
      }
      await oneLanguage('lesson-page');
      await tapText(tt('Play full screen'));
      await waitFor('the full-screen player', () => !find(tt('Play full screen'), front()));
      await sleep(1500);
      await qv.host.key('?');
      await waitFor('the keys', () => find(tt('Keys')));
      await oneLanguage('keys');
      await qv.host.key('q'); // closes the full-screen player
      await waitFor('the lesson page again', () => find(tt('Play full screen'), front()));
      await qv.host.key('escape');
      await tapText(exactly(tt('About')));
      await waitFor('About', () => find(tt('Language')));
      await oneLanguage('about');
      // An alert: a download asked for without a folder to save in.
      qv.modules.DownloadManager.start({key: 'nowhere', down_url: 'http://127.0.0.1:9/x.mp4'});
      await waitFor('the alert', () => find(exactly(tt('Notice'))));
      await oneLanguage('alert');
      await tapText(exactly(tt('OK')));
      // The other language, chosen in About: the screens are made again in it.
      const other = english ? '中文' : 'English';
      const wanted = english ? 'zh_CN' : 'en';
      for (let i = 0; i < 3 && qv.i18n.language !== wanted; ++i) {
        const row = await scrollTo(tt('Language'));
        const toggle = findAll((text) => true).filter((v) => v.node.class === 'ui::Button' && Math.abs(v.y - row.y) < 20)[0];
        await qv.host.tap(toggle.x, toggle.y);
        await sleep(300);
      }
      await waitFor('About in ' + other, () => find(tt('Language')) && find(exactly(other)));
      await oneLanguage('about-other');
      await qv.host.key('escape');
      await waitFor('the catalogue in ' + other, () => find(lesson(1)));
      await oneLanguage('catalogue-other');
      qv.i18n.setLanguage('system');
      qv.host.print('tour languages: ok');
      qv.host.exit(0);
    } else {
      await waitFor('the error', () => find(tt('Cannot reach the course server')));
      await waitFor('the downloaded lesson', () => find(lesson(1)));
      await done('offline', 'no server: the error, a retry button and the downloaded lesson');
      await tapText(lesson(1));
      await waitFor('the downloaded lesson to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      });
      // Its caption files came down with it: captions and transcript without the server.
      await waitFor('the transcript from the kept caption file', () => find('This is a test card'));
      await done('offline-playback', 'lesson 1 plays from its file at ' + elapsed() + ', its transcript with it');
      // Esc, which no player in its page takes, goes back a screen.
      await qv.host.key('escape');
      await waitFor('the list again', () => !findClass('QvPlayerView') && find(lesson(1)));
      // The streamed lesson, kept whole, plays without its server.
      await scrollTo(lesson(5));
      await tapText(lesson(5));
      await waitFor('the kept HLS lesson to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      }, 30);
      await done('offline-hls', 'lesson 5 (HLS) plays from its kept playlist at ' + elapsed());
      qv.host.print('tour offline: ok');
      qv.host.exit(0);
    }
  } catch (e) {
    await qv.host.screenshot(shots + '/tour-' + phase + '-failed.png');
    qv.host.print('tour ' + phase + ': FAILED at step ' + (step + 1) + ': ' + e.message);
    qv.host.exit(1);
  }
})();
