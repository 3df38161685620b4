// Downloads: what the download module reports, what the learner asked for, and what is
// kept across restarts (qv.storage "downloads": id → lesson, file, status).
'use strict';

const THUMBNAIL = '#thumbnail'; // the download key of a lesson's picture: its id and this
const CAPTIONS = '#subtitle-'; // of its caption files: its id, this and their place in the list

const Downloads = {
  saved: readJSON('downloads', {}), // id → {lesson, path, status: 'active'|'paused'|'done'|'failed'}
  live: {}, // id → the last "DownloadState" body
  rates: {}, // id → {at, current, perSecond}: how fast it comes, smoothed
  sizes: {}, // id → {bytes, estimated}: what a download would keep, asked before it starts
  // Where each course and lesson stands in the catalogue (kept for offline use): lists of
  // what is kept follow it.
  order: readJSON('catalogueOrder', {courses: [], lessons: []}),
  watchers: new Set(),

  start() {
    qv.events.addListener('DownloadManager', 'DownloadState', (b) => this.report(b));
    qv.events.addListener('DownloadManager', 'DownloadFailed', (b) => {
      const d = this.saved[b.key];
      if (!d) return;
      d.reason = String(b.reason || '');
      writeJSON('downloads', this.saved);
      this.changed(b.key);
    });
    qv.events.addListener('DownloadManager', 'DownloadSize', (b) => {
      this.sizes[b.key] = {bytes: Number(b.bytes), estimated: !!b.estimated};
      this.changed(b.key);
    });
    qv.modules.DownloadManager.quality({quality: this.quality()});
    // What was downloading when the application last ended goes on where it stopped.
    for (const [id, d] of Object.entries(this.saved)) {
      if (d.status === 'active') this.request(d.lesson);
    }
  },

  canDownload(lesson) {
    return downloadsFolder !== '';
  },

  // The quality of streamed lessons' downloads: a rendition of at most this many lines.
  // Labels are looked up when shown (the language can change while the list lives).
  QUALITIES: [['auto', N_('Auto')], ['360', N_('Smooth 360p')], ['540', N_('Standard 540p')],
              ['720', N_('High 720p')], ['1080', N_('Full HD 1080p')]],
  quality() {
    const q = readJSON('downloadQuality', 'auto');
    return this.QUALITIES.some(([v]) => v === q) ? q : 'auto';
  },
  setQuality(q) {
    writeJSON('downloadQuality', q);
    qv.modules.DownloadManager.quality({quality: q});
    // Sizes asked at the old quality are stale.
    for (const id of Object.keys(this.sizes)) {
      delete this.sizes[id];
      this.changed(id);
    }
  },

  // What a lesson's download would keep, asked once; a text once known ('' until then).
  sizeLabel(lesson) {
    // A catalogue made by qv-course says each rendition's size: nothing to ask.
    if (lesson.sizes && typeof lesson.sizes === 'object') {
      if (!lesson.stream && lesson.sizes.file > 0) return megabytes(lesson.sizes.file);
      const limit = this.quality() === 'auto' ? 1080 : Number(this.quality());
      const heights = Object.keys(lesson.sizes).map(Number).filter((h) => h > 0).sort((a, b) => a - b);
      const fit = heights.filter((h) => h <= limit);
      const h = fit.length ? fit[fit.length - 1] : heights[0];
      if (h) return megabytes(lesson.sizes[h]);
    }
    const known = this.sizes[lesson.id];
    if (!known) {
      if (known === undefined && server) {
        this.sizes[lesson.id] = null; // asked
        qv.modules.DownloadManager.size({key: lesson.id, url: server + '/' + lesson.file});
      }
      return '';
    }
    if (known.bytes < 0) return '';
    return known.estimated ? t('about {size}', {size: megabytes(known.bytes)}) : megabytes(known.bytes);
  },

  // The file's name comes from the catalogue, which comes over the network: only plain
  // names are used as they are; any other id is hashed, so no id can reach another folder.
  pathFor(lesson) {
    // A stream is kept as a playlist (here) and its folder of segments beside it.
    const ext = lesson.stream ? '.m3u8' : (String(lesson.file).match(/\.[A-Za-z0-9]{1,8}$/) || ['.mp4'])[0];
    const id = String(lesson.id);
    const name = /^[A-Za-z0-9_-]{1,80}$/.test(id) ? id : 'lesson-' + hashHex(id);
    return downloadsFolder + '/' + name + ext;
  },

  request(lesson) {
    const path = this.pathFor(lesson);
    const before = this.saved[lesson.id] || {};
    this.saved[lesson.id] = {lesson, path, status: 'active', thumbnail: before.thumbnail,
                             subtitles: before.subtitles || {}};
    delete this.rates[lesson.id];
    writeJSON('downloads', this.saved);
    qv.modules.DownloadManager.start({key: lesson.id, down_url: server + '/' + lesson.file, save_path: path,
                                      title: lesson.title});
    // The thumbnail goes with the lesson, so that the offline list shows it.
    if (lesson.thumbnail && !before.thumbnail && /\.png$/i.test(String(lesson.thumbnail)))
      qv.modules.DownloadManager.start({key: lesson.id + THUMBNAIL, down_url: server + '/' + lesson.thumbnail,
                                        save_path: path.replace(/\.[^.\/]*$/, '') + '.png'});
    // And its caption files, so that it keeps its captions and transcript offline.
    this.captionFiles(lesson).forEach((c) => {
      if (!this.saved[lesson.id].subtitles[c.index])
        qv.modules.DownloadManager.start({key: lesson.id + CAPTIONS + c.index, down_url: c.url, save_path: c.path});
    });
    this.changed(lesson.id);
  },

  // A lesson's caption files: where each comes from and where its copy goes (beside the
  // lesson, named by its language when that is a plain word, else by its place).
  captionFiles(lesson) {
    const base = this.pathFor(lesson).replace(/\.[^.\/]*$/, '');
    return (Array.isArray(lesson.subtitles) ? lesson.subtitles : []).map((c, index) => {
      if (!c || typeof c.url !== 'string') return null;
      const url = /^https?:\/\//.test(c.url) ? c.url : server + '/' + c.url;
      const name = /^[A-Za-z0-9_-]{1,16}$/.test(String(c.language || '')) ? c.language : String(index);
      return {index, url, path: base + '.' + name + (/\.srt$/i.test(c.url) ? '.srt' : '.vtt'), language: c.language,
              label: c.label};
    }).filter((c) => c);
  },

  // A lesson's caption files as the players take them, from where the lesson plays: the
  // copies kept with its download, else the server.
  captions(lesson) {
    const d = this.saved[lesson.id];
    const kept = d && d.status === 'done' ? d.subtitles || {} : null;
    return this.captionFiles(lesson).filter((c) => !kept || kept[c.index])
      .map((c) => ({url: kept ? kept[c.index] : c.url, language: c.language, label: c.label}));
  },

  // A lesson's picture: the copy kept with its download, else the server's.
  thumbnail(lesson) {
    const d = this.saved[lesson.id];
    if (d && d.thumbnail) return d.thumbnail;
    return lesson.thumbnail ? server + '/' + lesson.thumbnail : 'sun';
  },

  pause(id) {
    if (this.saved[id]) {
      this.saved[id].status = 'paused';
      writeJSON('downloads', this.saved);
    }
    qv.modules.DownloadManager.pause({key: id});
    this.changed(id);
  },

  report(b) {
    const caption = String(b.key).lastIndexOf(CAPTIONS);
    if (caption > 0) {
      const d = this.saved[String(b.key).slice(0, caption)];
      if (d && b.st === '4') {
        d.subtitles = d.subtitles || {};
        d.subtitles[String(b.key).slice(caption + CAPTIONS.length)] = b.path;
        writeJSON('downloads', this.saved);
      }
      return;
    }
    if (String(b.key).endsWith(THUMBNAIL)) {
      const d = this.saved[String(b.key).slice(0, -THUMBNAIL.length)];
      if (d && b.st === '4') {
        d.thumbnail = d.path.replace(/\.[^.\/]*$/, '') + '.png';
        writeJSON('downloads', this.saved);
      }
      return;
    }
    this.live[b.key] = b;
    this.measure(b);
    const d = this.saved[b.key];
    if (d) {
      const status = b.st === '4' ? 'done' : b.st === '5' ? 'failed' : b.st === '3' ? 'paused' : 'active';
      if (status !== d.status) {
        d.status = status;
        writeJSON('downloads', this.saved);
      }
    }
    this.changed(b.key);
  },

  changed(id) {
    for (const w of [...this.watchers]) w(id);
  },

  // The rate a download comes at, from how its bytes grew: smoothed over a few seconds, so
  // the time left does not jump with every report.
  measure(b) {
    const now = Date.now();
    const current = Number(b.current) || 0;
    const was = this.rates[b.key];
    if (b.st !== '1' || !was || current < was.current) {
      this.rates[b.key] = {at: now, current, perSecond: was && b.st === '1' ? was.perSecond : 0};
      return;
    }
    const seconds = (now - was.at) / 1000;
    if (seconds < 0.5) return;
    const instant = (current - was.current) / seconds;
    const perSecond = was.perSecond > 0 ? was.perSecond * 0.7 + instant * 0.3 : instant;
    this.rates[b.key] = {at: now, current, perSecond};
  },

  // The catalogue's order, kept for the lists of kept lessons (offline too).
  setOrder(courses) {
    this.order = {courses: courses.map((c) => c.title), lessons: courses.flatMap((c) => (c.lessons || []).map((l) => String(l.id)))};
    writeJSON('catalogueOrder', this.order);
  },
  // A comparison of two course titles, or two lesson ids, by that order (unknown ones last).
  byOrder(list) {
    const rank = (x) => { const i = list.indexOf(x); return i < 0 ? 1e9 : i; };
    return (a, b) => rank(a) - rank(b);
  },

  // Whether "download the course" has anything to do: a lesson not kept, not on its way.
  leftToDo(lessons) {
    return (lessons || []).some((l) => {
      const d = this.saved[l.id];
      return this.canDownload(l) && (!d || d.status === 'failed' || d.status === 'paused');
    });
  },

  watch(fn) {
    this.watchers.add(fn);
    return () => this.watchers.delete(fn);
  },

  // What a lesson's download looks like now: a text, a progress (or null), an action.
  describe(lesson) {
    const d = this.saved[lesson.id];
    const live = this.live[lesson.id];
    if (!this.canDownload(lesson)) return {label: lesson.stream ? t('Streaming') : '', progress: null, action: null};
    if (!d) return {label: this.sizeLabel(lesson), progress: null, action: {title: t('Download'), run: () => this.request(lesson)}};
    if (d.status === 'done') return {label: t('Downloaded'), progress: null, action: null, done: true};
    if (d.status === 'failed')
      return {label: d.reason ? t('Failed: {reason}', {reason: d.reason}) : t('Failed'), progress: null, failed: true,
              action: {title: t('Retry'), run: () => this.request(lesson)}};
    const total = live ? Number(live.total) : 0;
    const current = live ? Number(live.current) : 0;
    const fraction = total > 0 ? Math.min(1, current / total) : 0;
    if (d.status === 'paused')
      return {label: t('Paused {percent}%', {percent: Math.round(fraction * 100)}), progress: fraction,
              action: {title: t('Resume'), run: () => this.request(lesson)}};
    if (!live || live.st === '2')
      return {label: t('Waiting'), progress: fraction, action: {title: t('Pause'), run: () => this.pause(lesson.id)}};
    // How fast, and how long it still takes, once the rate is known (as qvdl shows them).
    const rate = this.rates[lesson.id] ? this.rates[lesson.id].perSecond : 0;
    const pace = rate > 0 ? ' · ' + megabytes(rate) + '/s' +
                            (total > current ? ' · ' + t('{time} left', {time: duration((total - current) / rate)}) : '') : '';
    return {label: t('Downloading {percent}%', {percent: Math.round(fraction * 100)}) + pace, progress: fraction,
            action: {title: t('Pause'), run: () => this.pause(lesson.id)}};
  },

  // Where a lesson plays from: its file once downloaded, else the server.
  source(lesson) {
    const d = this.saved[lesson.id];
    if (d && d.status === 'done') return d.path;
    return server + '/' + lesson.file;
  },

  // Every lesson of a course queued, in the order listed; those kept or under way stay as they are.
  requestAll(lessons) {
    for (const lesson of lessons) {
      const d = this.saved[lesson.id];
      if (this.canDownload(lesson) && (!d || d.status === 'failed' || d.status === 'paused')) this.request(lesson);
    }
  },

  // A lesson's download removed whole (its file or segments, picture, captions, record).
  remove(id) {
    const d = this.saved[id];
    if (!d) return;
    const drop = (key, path) => path && qv.modules.DownloadManager.remove({key, save_path: path, folder: downloadsFolder});
    drop(id, d.path);
    drop(id + THUMBNAIL, d.thumbnail || d.path.replace(/\.[^.\/]*$/, '') + '.png');
    this.captionFiles(d.lesson).forEach((c) => drop(id + CAPTIONS + c.index, c.path));
    delete this.saved[id];
    delete this.live[id];
    writeJSON('downloads', this.saved);
    this.changed(id);
  },

  downloadedLessons() {
    return Object.values(this.saved).filter((d) => d.status === 'done').map((d) => d.lesson);
  },
};
