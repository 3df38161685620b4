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
// The steps hold in a wide window and in a phone-shaped one.
'use strict';

(async () => {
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
      await waitFor('the screen that opens a course', () => find('示例课程 Sample course'));
      await done('open-a-course', 'the first start offers the sample course and an address field');
      const field = await waitFor('the address field', () => findClass('ui::TextField'));
      await qv.host.tap(field.frame.x + 20, field.frame.y + field.frame.height / 2);
      await qv.host.type('ftp://example.org');
      await qv.host.key('enter');
      await waitFor('the address refused', () => find('http:// or https://'));
      await tapText('示例课程 Sample course');
      await waitFor('the sample course', () => find('第一课'));
      await done('sample-course', 'the sample course, served by the application itself');
      // A course by its address, typed on the screen About leads to.
      await tapText('关于 About');
      await tapText('更换课程 Change course');
      const again = await waitFor('the address field', () => findClass('ui::TextField'));
      await qv.host.tap(again.frame.x + 20, again.frame.y + again.frame.height / 2);
      await qv.host.type(qv.launchArguments.typed);
      await done('typed-address', 'an address typed into the field');
      await qv.host.key('enter');
      await waitFor('the typed course', () => find('第二课') && !find('更换课程 Change course'));
      const kept = JSON.parse(qv.storage.getItem('course'));
      if (kept !== qv.launchArguments.typed.replace(/\/$/, '')) throw new Error('the course kept is ' + kept);
      qv.host.print('tour first-run: opened ' + qv.launchArguments.typed);
      qv.host.print('tour first-run: ok');
      qv.host.exit(0);
    } else if (phase === 'online') {
      await waitFor('the catalogue', () => find('第一课'));
      await done('catalogue', 'the courses and their lessons are listed');

      await tapText('第一课');
      await waitFor('the embedded player to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      });
      await waitFor('the lesson\'s outline', () => find('章节 Outline'));
      await done('lesson', 'lesson 1 plays in its embedded player at ' + elapsed() + ', its outline beside it');
      // The transcript of the lesson's captions: a search marks its cue, a click plays
      // from that cue's start.
      await waitFor('the transcript', () => find('字幕文稿 Transcript') && find('This is a test card'));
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
      await tapText('全屏播放');
      await waitFor('the full-screen player' + (upright ? ' (the screen turned to landscape)' : ''),
                    () => !find('全屏播放', front()) && !portrait());
      await sleep(2500);
      await qv.host.tap(400, 180); // shows the controls
      await sleep(700);
      await done('full-screen-player', 'the full-screen player, turned to landscape, with its controls');
      await qv.host.tap(32, 25); // back
      await waitFor('the lesson page again' + (upright ? ' (upright)' : ''),
                    () => find('全屏播放', front()) && portrait() === upright);
      await sleep(600);

      await tapText('下载 Download');
      await waitFor('the download to finish', () => find('已下载 Downloaded'), 60);
      await done('downloaded', 'lesson 1 downloaded to the end');
      // Near the end, the card that offers the next lesson; "play now" plays it here.
      await qv.host.key('9');
      await waitFor('the next lesson offered', () => find('下一课 Next lesson'), 20);
      await done('next-lesson', 'the lesson ended: the next one offered with a countdown');
      await tapText('立即播放 Play now');
      await waitFor('the next lesson on the page', () => find('第二课 彩条') && !find('下一课 Next lesson'));
      await waitFor('the next lesson to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      });
      await tapText('返回 Back');
      await waitFor('the catalogue', () => find('第二课'));
      await waitFor('what was watched on the cards', () => find('已看') || find('已学完'));
      await waitFor('what was watched sent to the course server',
                    () => qv.storage.getItem('progressOutbox') === '{}', 20);
      await done('catalogue-watched', 'the catalogue shows what was watched of each lesson');
      // The second course whole, its streamed lesson with it: each lesson kept in order.
      const kept = findAll('已下载 Downloaded').length;
      await scrollTo('第五课');
      const courseButtons = findAll('下载全部 Download the course');
      const last = courseButtons[courseButtons.length - 1];
      await qv.host.tap(last.x, last.y);
      await waitFor('the course downloaded', () => findAll('已下载 Downloaded').length >= kept + 2, 90);
      await done('course-downloaded', 'the second course downloaded whole, its HLS lesson kept as a playlist and segments');
      await tapText('关于 About');
      await tapText('存储空间 Storage');
      await waitFor('the storage measured', () => find('已用 Used'));
      await done('storage', 'what the kept lessons take, by course, and the free space');
      await qv.host.key('escape');
      qv.host.print('tour online: ok');
      qv.host.exit(0);
    } else {
      await waitFor('the error', () => find('无法连接课程服务器'));
      await waitFor('the downloaded lesson', () => find('第一课'));
      await done('offline', 'no server: the error, a retry button and the downloaded lesson');
      await tapText('第一课');
      await waitFor('the downloaded lesson to play', () => {
        const t = elapsed();
        return t && t !== '00:00' && t;
      });
      // Its caption files came down with it: captions and transcript without the server.
      await waitFor('the transcript from the kept caption file', () => find('This is a test card'));
      await done('offline-playback', 'lesson 1 plays from its file at ' + elapsed() + ', its transcript with it');
      // Esc, which no player in its page takes, goes back a screen.
      await qv.host.key('escape');
      await waitFor('the list again', () => !findClass('QvPlayerView') && find('第一课'));
      // The streamed lesson, kept whole, plays without its server.
      await scrollTo('第五课');
      await tapText('第五课');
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
