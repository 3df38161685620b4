// The script side of the bridge: qv, console, timers and fetch, built on the native
// functions the runtime hands over. Runs once, before the bundle; answers the one
// function through which the runtime calls back into the script.
(function (native) {
  'use strict';

  // ---- console ---------------------------------------------------------------
  function describe(value, seen) {
    if (typeof value === 'string') return JSON.stringify(value);
    if (value === undefined) return 'undefined';
    if (typeof value === 'function') return '[Function' + (value.name ? ' ' + value.name : '') + ']';
    if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
    if (value === null || typeof value !== 'object') return String(value);
    if (value instanceof Error) return value.stack ? value.name + ': ' + value.message + '\n' + value.stack : String(value);
    if (seen.has(value)) return '[Circular]';
    seen.add(value);
    let text;
    if (Array.isArray(value)) {
      text = '[' + value.map((v) => describe(v, seen)).join(', ') + ']';
    } else {
      const keys = Object.keys(value);
      text = '{' + keys.map((k) => (/^[A-Za-z_$][\w$]*$/.test(k) ? k : JSON.stringify(k)) + ': ' + describe(value[k], seen)).join(', ') + '}';
    }
    seen.delete(value);
    return text;
  }
  function format(args) {
    return args.map((a) => (typeof a === 'string' ? a : describe(a, new Set()))).join(' ');
  }
  const console = {};
  for (const [name, level] of [['log', 2], ['info', 2], ['warn', 1], ['error', 0], ['debug', 3]]) {
    console[name] = (...args) => native.log(level, format(args));
  }
  globalThis.console = console;

  // ---- timers ----------------------------------------------------------------
  let nextTimer = 1;
  const timers = new Map();
  function addTimer(fn, ms, args, repeat) {
    if (typeof fn !== 'function') throw new TypeError('a timer needs a function');
    const id = nextTimer++;
    timers.set(id, { fn, args, repeat });
    native.setTimer(id, Math.max(0, Number(ms) || 0), repeat);
    return id;
  }
  function clearTimer(id) {
    if (timers.delete(id)) native.clearTimer(id);
  }
  globalThis.setTimeout = (fn, ms, ...args) => addTimer(fn, ms, args, false);
  globalThis.setInterval = (fn, ms, ...args) => addTimer(fn, ms, args, true);
  globalThis.clearTimeout = clearTimer;
  globalThis.clearInterval = clearTimer;
  globalThis.queueMicrotask = (fn) => {
    if (typeof fn !== 'function') throw new TypeError('queueMicrotask needs a function');
    Promise.resolve().then(fn);
  };

  // ---- fetch -----------------------------------------------------------------
  let nextRequest = 1;
  const requests = new Map();
  globalThis.fetch = (url, options) =>
    new Promise((resolve, reject) => {
      options = options || {};
      const headers = {};
      for (const [k, v] of Object.entries(options.headers || {})) headers[String(k)] = String(v);
      const body = options.body === undefined || options.body === null ? '' : String(options.body);
      const maxBytes = options.maxBytes === undefined || options.maxBytes === null ? 0 : Number(options.maxBytes);
      if (!(maxBytes >= 0)) throw new TypeError('fetch\'s maxBytes is a number of bytes');
      const id = nextRequest++;
      requests.set(id, { resolve, reject });
      try {
        native.fetch(id, String(url), String(options.method || 'GET').toUpperCase(), headers, body, maxBytes,
                     String(options.redirect || 'follow'));
      } catch (e) {
        requests.delete(id);
        throw e;
      }
    });
  function settleFetch(id, result) {
    const request = requests.get(id);
    if (!request) return;
    requests.delete(id);
    if (result.error !== undefined) {
      request.reject(new TypeError(result.error));
      return;
    }
    const body = result.body;
    request.resolve({
      status: result.status,
      ok: result.status >= 200 && result.status < 300,
      truncated: result.truncated,
      headers: result.headers,
      text: async () => body,
      json: async () => JSON.parse(body),
    });
  }

  // ---- elements --------------------------------------------------------------
  const attached = new Map(); // id → element, for elements in the tree
  function split(props) {
    const data = {};
    const handlers = {};
    for (const [key, value] of Object.entries(props || {})) {
      if (typeof value === 'function') handlers[key] = value;
      else data[key] = value;
    }
    return { data, handlers };
  }
  class Element {
    // Children in their order; a Set so that removing one costs a constant time.
    #handle; #type; #children = new Set(); #parent = null; #handlers = {};
    constructor(handle, type) {
      this.#handle = handle;
      this.#type = type;
    }
    get type() { return this.#type; }
    get children() { return [...this.#children]; }
    get parent() { return this.#parent; }
    get frame() { return native.frame(this.#handle); }
    get id() { return native.idOf(this.#handle); }
    set(props) {
      if (props === null || typeof props !== 'object') throw new TypeError('set() takes an object of properties');
      const { data, handlers } = split(props);
      for (const [key, value] of Object.entries(props)) {
        if (value === null || value === undefined) delete this.#handlers[key];
      }
      Object.assign(this.#handlers, handlers);
      native.setProps(this.#handle, data, Object.keys(this.#handlers));
      return this;
    }
    add(child, index) {
      if (!(child instanceof Element)) throw new TypeError('add() takes an element');
      if (child === this) throw new Error('an element cannot contain itself');
      for (let p = this.#parent; p; p = p.#parent) if (p === child) throw new Error('an element cannot contain its ancestor');
      if (child.#parent) child.remove();
      const count = this.#children.size;
      const at = index === undefined ? count : Math.max(0, Math.min(count, Math.trunc(index)));
      native.addChild(this.#handle, child.#handle, at);
      if (at === count) {
        this.#children.add(child);
      } else {
        const order = [...this.#children];
        order.splice(at, 0, child);
        this.#children = new Set(order);
      }
      child.#parent = this;
      if (attached.has(this.id)) child.#attach(true);
      return child;
    }
    remove() {
      const parent = this.#parent;
      if (!parent) return;
      native.removeChild(this.#handle);
      parent.#children.delete(this);
      this.#parent = null;
      this.#attach(false);
    }
    #attach(on) {
      if (on) attached.set(this.id, this);
      else attached.delete(this.id);
      for (const c of this.#children) c.#attach(on);
    }
    static root(handle) {
      const root = new Element(handle, 'View');
      root.#attach(true);
      return root;
    }
    deliver(name, body) {
      const handler = this.#handlers[name];
      if (handler) handler.call(this, body);
    }
  }

  // ---- modules and events ----------------------------------------------------
  const qv = {};
  const modules = {};
  const listeners = new Map(); // "module/event" → Set of callbacks
  const counts = new Map(); // module → listener count
  native.modules.forEach((info, index) => {
    const m = {};
    for (const method of info.methods) {
      m[method] = (argument) => native.callModule(index, method, argument);
    }
    for (const [key, value] of Object.entries(info.constants)) m[key] = value;
    Object.freeze(m);
    modules[info.name] = m;
    counts.set(info.name, { index, count: 0, events: info.events });
  });
  qv.modules = Object.freeze(modules);
  qv.events = Object.freeze({
    addListener(moduleName, eventName, callback) {
      const entry = counts.get(moduleName);
      if (!entry) throw new Error('No module "' + moduleName + '"; modules: ' + Object.keys(modules).join(', '));
      if (!entry.events.includes(eventName)) {
        throw new Error(moduleName + ' does not declare "' + eventName + '"; its events: ' +
          (entry.events.length ? entry.events.join(', ') : 'none'));
      }
      if (typeof callback !== 'function') throw new TypeError('addListener needs a function');
      const key = moduleName + '/' + eventName;
      if (!listeners.has(key)) listeners.set(key, new Set());
      const record = { callback };
      listeners.get(key).add(record);
      entry.count++;
      native.listen(entry.index, 1);
      let removed = false;
      return {
        remove() {
          if (removed) return;
          removed = true;
          listeners.get(key).delete(record);
          entry.count--;
          native.listen(entry.index, -1);
        },
      };
    },
  });

  // The desktop's look preferences; onChange hears each change ({dark, highContrast,
  // reducedMotion, scale}).
  qv.appearance = Object.freeze({
    get dark() { return native.appearance().dark; },
    get highContrast() { return native.appearance().highContrast; },
    get reducedMotion() { return native.appearance().reducedMotion; },
    get scale() { return native.appearance().scale; },
    onChange(callback) {
      if (typeof callback !== 'function') throw new TypeError('onChange needs a function');
      const key = 'Appearance/change';
      if (!listeners.has(key)) listeners.set(key, new Set());
      const record = { callback };
      listeners.get(key).add(record);
      return { remove: () => listeners.get(key).delete(record) };
    },
  });

  qv.ui = Object.freeze({
    create(type, props) {
      if (typeof type !== 'string') throw new TypeError('create() takes a type name');
      const { data, handlers } = split(props);
      const element = new Element(native.createElement(type, data, Object.keys(handlers)), type);
      if (Object.keys(handlers).length) element.set(handlers);
      return element;
    },
  });

  const apps = new Map();
  qv.registerApp = (name, start) => {
    if (typeof start !== 'function') throw new TypeError('registerApp needs a start function');
    apps.set(String(name), start);
  };
  // Text by key that outlives the process (the application's settings).
  qv.storage = Object.freeze({
    getItem: (key) => native.storageGet(String(key)),
    setItem: (key, value) => native.storageSet(String(key), String(value)),
    removeItem: (key) => native.storageSet(String(key), null),
  });
  // ---- languages ---------------------------------------------------------------
  // Texts come from the catalogue the native side reads (English ids); {name} in a text
  // takes the value of that name.
  const fillIn = (text, values) =>
    values ? text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole)) : text;
  const languageListeners = new Set();
  const group = (digits) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const formatNumber = (value, decimals) => {
    const n = Number(value);
    if (!Number.isFinite(n)) return String(n);
    const fixed = Math.abs(n).toFixed(decimals === undefined ? (Number.isInteger(n) ? 0 : 1) : decimals);
    const [whole, fraction] = fixed.split('.');
    return (n < 0 ? '-' : '') + group(whole) + (fraction ? '.' + fraction : '');
  };
  const two = (n) => (n < 10 ? '0' : '') + n;
  qv.i18n = Object.freeze({
    get language() { return native.language(); },
    // What the person chose: 'system', 'zh_CN' or 'en'.
    get setting() { return native.languageSetting(); },
    t: (msgid, values) => fillIn(native.translate(String(msgid)), values),
    n: (singular, plural, count, values) =>
      fillIn(native.translatePlural(String(singular), String(plural), Number(count)),
             Object.assign({ count: formatNumber(count) }, values)),
    setLanguage(wish) {
      const before = native.language();
      const now = native.chooseLanguage(String(wish));
      if (now === null) throw new RangeError('No language "' + wish + '"; languages: system, zh_CN, en');
      if (now !== before) for (const callback of [...languageListeners]) callback(now);
      return now;
    },
    onChange(callback) {
      if (typeof callback !== 'function') throw new TypeError('onChange needs a function');
      const record = (language) => callback(language);
      languageListeners.add(record);
      return { remove: () => languageListeners.delete(record) };
    },
    // A text the course gives once or per language ({zh: …, en: …}): the reader's.
    pick(value) {
      if (value === null || typeof value !== 'object') return value === undefined || value === null ? '' : String(value);
      const language = native.language();
      const short = language.split('_')[0];
      const keys = [language, language.replace('_', '-'), short, 'en', 'zh'];
      for (const key of keys) if (typeof value[key] === 'string') return value[key];
      const first = Object.values(value).find((v) => typeof v === 'string');
      return first === undefined ? '' : first;
    },
    formatNumber,
    // Bytes in the units a file manager shows (1,000-based).
    formatSize(bytes) {
      const n = Math.max(0, Number(bytes) || 0);
      if (n < 1000) return qv.i18n.n('{count} byte', '{count} bytes', n);
      const units = ['kB', 'MB', 'GB', 'TB'];
      let value = n / 1000, unit = 0;
      while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit++; }
      return formatNumber(value, value < 10 ? 1 : 0) + ' ' + units[unit];
    },
    // h:mm:ss or m:ss, as players show times.
    formatDuration(seconds) {
      const total = Math.max(0, Math.round(Number(seconds) || 0));
      const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
      return h ? h + ':' + two(m) + ':' + two(s) : m + ':' + two(s);
    },
    // A day in the reader's form: 2026年12月18日, or Dec 18, 2026.
    formatDate(when) {
      const d = new Date(Number(when));
      if (Number.isNaN(d.getTime())) return '';
      if (native.language() === 'zh_CN') return d.getFullYear() + '年' + (d.getMonth() + 1) + '月' + d.getDate() + '日';  // i18n: the Chinese form of a date
      const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
      return months[d.getMonth()] + ' ' + d.getDate() + ', ' + d.getFullYear();
    },
  });
  qv.launchArguments = Object.freeze(Object.assign({}, native.launchArguments));
  qv.bundleURL = native.bundleURL;

  // ---- automation ------------------------------------------------------------
  let nextHostCall = 1;
  const hostCalls = new Map();
  if (native.host) {
    const h = native.host;
    const call = (fn, ...args) =>
      new Promise((resolve, reject) => {
        const id = nextHostCall++;
        hostCalls.set(id, { resolve, reject });
        fn(id, ...args.map(Number));
      });
    const callWithText = (fn, text) =>
      new Promise((resolve, reject) => {
        const id = nextHostCall++;
        hostCalls.set(id, { resolve, reject });
        fn(id, String(text));
      });
    qv.host = Object.freeze({
      tap: (x, y) => call(h.tap, x, y),
      doubleTap: (x, y) => call(h.doubleTap, x, y),
      drag: (x1, y1, x2, y2, seconds) => call(h.drag, x1, y1, x2, y2, seconds === undefined ? 0.3 : seconds),
      key: (name) => callWithText(h.key, name),
      type: (text) => callWithText(h.type, text),
      // An input method composing `text` (not yet typed), its cursor `cursor` characters in.
      compose: (text, cursor) =>
        new Promise((resolve, reject) => {
          const id = nextHostCall++;
          hostCalls.set(id, { resolve, reject });
          h.compose(id, String(text), Number(cursor === undefined ? String(text).length : cursor));
        }),
      wheel: (x, y, dy) => call(h.wheel, x, y, dy),
      pointerDown: (x, y) => call(h.pointerDown, x, y),
      pointerMove: (x, y) => call(h.pointerMove, x, y),
      pointerUp: (x, y) => call(h.pointerUp, x, y),
      hover: (x, y) => call(h.hover, x, y),
      setOrientation: (name) => h.setOrientation(String(name)),
      screenshot: (path) => callWithText(h.screenshot, path),
      views: () => h.views(),
      passes: () => h.passes(),
      print: (text) => h.print(typeof text === 'string' ? text : format([text])),
      exit: (code) => h.exit(Number(code) || 0),
    });
  }
  globalThis.qv = Object.freeze(qv);

  // ---- from the native side --------------------------------------------------
  return function dispatch(kind, a, b, c) {
    switch (kind) {
      case 'event': {
        const set = listeners.get(a + '/' + b);
        if (!set) return;
        let failure = null;
        for (const record of [...set]) {
          try {
            record.callback(c);
          } catch (e) {
            failure = failure || e;
          }
        }
        if (failure) throw failure;
        return;
      }
      case 'timer': {
        const timer = timers.get(a);
        if (!timer) return;
        if (!timer.repeat) timers.delete(a);
        timer.fn(...timer.args);
        return;
      }
      case 'fetch':
        settleFetch(a, b);
        return;
      case 'element': {
        const element = attached.get(a);
        if (element) element.deliver(b, c);
        return;
      }
      case 'host': {
        const call = hostCalls.get(a);
        if (!call) return;
        hostCalls.delete(a);
        if (b && b.error) call.reject(new Error(b.error));
        else call.resolve(b);
        return;
      }
      case 'start': {
        const start = apps.get(a);
        if (!start) return false;
        start(Element.root(b), c || {});
        return true;
      }
    }
  };
})
