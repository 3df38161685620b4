// Progress: what the learner watched of each lesson (QvProgress: stretches of media time,
// the share watched, complete at 90 %), and an outbox of lessons whose stretches the course
// server has not taken yet, sent to the catalogue's "progress" endpoint when it names one.
// A lesson's whole set of stretches is sent each time, so a server that keeps their union
// counts each stretch once however often it arrives. The outbox is kept across restarts
// (qv.storage "progressOutbox").
'use strict';

const Progress = {
  lessons: {}, // id → {watched, duration, share, complete, stretches}
  watchers: new Set(),
  outbox: readJSON('progressOutbox', {}), // id → how many times it changed since last sent
  endpoint: '',
  sending: false,
  timer: null,
  due: 0,

  start() {
    qv.events.addListener('QvProgress', 'Progress', (b) => this.report(b));
    qv.modules.QvProgress.read();
  },

  report(body) {
    for (const [id, p] of Object.entries(body.lessons || {})) {
      this.lessons[id] = p;
      if (body.written) this.outbox[id] = (this.outbox[id] || 0) + 1;
      for (const w of this.watchers) w(id);
    }
    if (body.written) {
      writeJSON('progressOutbox', this.outbox);
      this.sendSoon(30000);
    }
  },

  of(lesson) {
    return this.lessons[lesson.id] || null;
  },
  complete(lesson) {
    const p = this.of(lesson);
    return !!(p && p.complete);
  },
  // The line a lesson's card shows: nothing before it was played.
  label(lesson) {
    const p = this.of(lesson);
    if (!p || !(p.watched > 0)) return '';
    if (p.complete) return '✓ ' + t('Completed');
    return t('{percent}% watched', {percent: Math.round(p.share * 100)});
  },

  watch(fn) {
    this.watchers.add(fn);
    return () => this.watchers.delete(fn);
  },

  // The catalogue names its endpoint as a path on the course server; nothing else is sent to.
  setEndpoint(path) {
    const clean = typeof path === 'string' && /^[A-Za-z0-9_.\/-]{1,200}$/.test(path) && !path.includes('..');
    this.endpoint = clean && server ? server + '/' + path.replace(/^\/+/, '') : '';
    this.sendSoon(0);
  },

  // Sends within `ms`: a lesson being watched goes every half minute, and at once when
  // its page closes or the catalogue opens.
  sendSoon(ms) {
    if (!this.endpoint) return;
    const due = Date.now() + ms;
    if (this.timer !== null) {
      if (this.due <= due) return;
      clearTimeout(this.timer);
    }
    this.due = due;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.send();
    }, ms);
  },

  async send() {
    if (this.sending || !this.endpoint) return;
    this.sending = true;
    try {
      for (const [id, version] of Object.entries(this.outbox)) {
        const p = this.lessons[id];
        if (!p) continue;
        // What the learner watched goes to the course server and nowhere else; its answer
        // is not read, so a large one is not kept.
        const response = await fetch(this.endpoint, {
          method: 'POST',
          headers: {'Content-Type': 'application/json'},
          body: JSON.stringify({learner, lesson: id, duration: p.duration, stretches: p.stretches}),
          redirect: 'same-origin',
          maxBytes: 65536,
        });
        if (!response.ok) throw new Error('the server answered ' + response.status);  // i18n: for the log
        // Changed while it was on its way: it goes again.
        if (this.outbox[id] === version) delete this.outbox[id];
      }
    } catch (e) {
      console.warn('progress not sent yet: ' + e.message);
    } finally {
      this.sending = false;
      writeJSON('progressOutbox', this.outbox);
    }
  },
};
