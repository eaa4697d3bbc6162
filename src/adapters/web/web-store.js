// The page's hold on the user's files and work, linked in before the program (--pre-js), so that
// it shares the program's file system: the state folder kept in IndexedDB across reloads, files
// picked into the page, files the program saves offered as downloads, a set's export as one zip,
// links, and the service worker that keeps the site for use offline (C++ half: WebFiles).
//
// The state folder ($XDG_STATE_HOME/chirpel: the history and the sets' state files) is read from
// IndexedDB before the program starts and written back, file by file, after each of the program's
// passes that changed it (passed, below) and when the page is hidden or left. IDBFS is not used:
// its sync makes the database a copy of this page's folder, deleting and replacing what another
// tab wrote meanwhile. Here every stored file
// carries the tab that wrote it and a version, and a tab replaces only a version it has seen:
//  - a set's state file of another live tab is not even loaded, as a desktop window never claims a
//    state file whose lock another window holds; a state file of the same name that this tab made
//    meanwhile is stored under the next free "-N" name, as a second window's is;
//  - the history that another tab wrote since this one read it is merged line by line, so that
//    the steps of both stay (the program reads a repeated ID as a later step);
//  - a file is removed only when the version stored is this tab's own.

var ChirpelStore = (function () {
  'use strict';

  const kStateHome = '/state';  // WebFiles.h's kWebStateHome, which the program is told
  const kStateFolder = kStateHome + '/chirpel';
  const kDownloads = '/downloads';
  const kDropped = '/dropped';  // web-toolkit.js's
  const kHistory = 'history';
  const kDatabase = 'chirpel-state';
  const kFiles = 'files';
  const kTabLock = 'chirpel-tab:';

  const tab = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let db = null;
  // By file (its path under the state folder): the key it is stored under, the version stored
  // last by or for this tab, and the file as it was then.
  const known = new Map();
  const offered = new Map();  // download path -> the file as last offered
  let syncing = null;
  let again = false;

  function request(r) {
    return new Promise((resolve, reject) => {
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  }

  function done(transaction) {
    return new Promise((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onerror = transaction.onabort = () => reject(transaction.error);
    });
  }

  function openDatabase() {
    const opening = indexedDB.open(kDatabase, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(kFiles);
    return request(opening);
  }

  function newVersion() {
    return tab + ':' + Date.now() + ':' + Math.random().toString(36).slice(2);
  }

  function stampOf(path) {
    const stat = FS.stat(path);
    return stat.ino + ':' + stat.mtime.getTime() + ':' + stat.size;
  }

  // Every regular file beneath folder, by its path from there; lock files and the temporaries of
  // a save under way (".chirpel-save-...") are the program's own business.
  function filesBeneath(folder, prefix, into) {
    let names = [];
    try {
      names = FS.readdir(folder);
    } catch (e) {
      return into;
    }
    for (const name of names) {
      if (name === '.' || name === '..' || name.startsWith('.') || name.endsWith('.lock')) continue;
      const path = folder + '/' + name;
      const mode = FS.stat(path).mode;
      if (FS.isDir(mode)) filesBeneath(path, prefix + name + '/', into);
      else if (FS.isFile(mode)) into.set(prefix + name, path);
    }
    return into;
  }

  async function liveTabs() {
    const live = new Set();
    if (!navigator.locks || !navigator.locks.query) return live;
    const state = await navigator.locks.query();
    for (const lock of state.held || [])
      if (lock.name.startsWith(kTabLock)) live.add(lock.name.slice(kTabLock.length));
    return live;
  }

  // Before the program starts: this tab's lock, held as long as the page lives, and every stored
  // file that no other live tab holds, into the state folder.
  async function load() {
    if (navigator.locks) navigator.locks.request(kTabLock + tab, () => new Promise(() => {}));
    FS.mkdirTree(kStateFolder);
    if (typeof indexedDB === 'undefined') return;
    const live = await liveTabs();
    db = await openDatabase();
    const store = db.transaction(kFiles, 'readonly').objectStore(kFiles);
    // No destructuring in this file: emscripten's optimizer of this version mangles it.
    const keys = await request(store.getAllKeys());
    const values = await request(store.getAll());
    keys.forEach((key, i) => {
      const entry = values[i];
      if (key !== kHistory && entry.owner !== tab && live.has(entry.owner)) return;
      const path = kStateFolder + '/' + key;
      FS.mkdirTree(path.slice(0, path.lastIndexOf('/')));
      FS.writeFile(path, entry.bytes);
      const time = entry.mtime || Date.now();
      FS.utime(path, time, time);
      known.set(key, {key, version: entry.version, stamp: stampOf(path)});
    });
  }

  const decoder = new TextDecoder();
  const encoder = new TextEncoder();

  // Theirs first, then each line of ours that theirs lacks: the steps they share stay one, ours
  // that follow find their parents, and our "#current" comes last, so it is the one read.
  function mergedHistory(theirs, ours) {
    const lines = decoder.decode(theirs).split('\n').filter((line) => line !== '');
    const have = new Set(lines);
    for (const line of decoder.decode(ours).split('\n'))
      if (line !== '' && !have.has(line)) lines.push(line);
    return encoder.encode(lines.map((line) => line + '\n').join(''));
  }

  // "sound-sets/KEY-N.state" with the first N from 2 that no stored file has.
  function freeKey(key, keys) {
    const match = /^(.*?)(?:-(\d+))?(\.[^./]*)$/.exec(key);
    if (!match) return key + '-' + tab;
    for (let n = 2; ; ++n) {
      const candidate = match[1] + '-' + n + match[3];
      if (!keys.has(candidate)) return candidate;
    }
  }

  async function store(file, bytes, stamp, mtime) {
    const mine = known.get(file);
    const transaction = db.transaction(kFiles, 'readwrite');
    const files = transaction.objectStore(kFiles);
    const keys = new Set(await request(files.getAllKeys()));
    let key = mine ? mine.key : file;
    const stored = keys.has(key) ? await request(files.get(key)) : undefined;
    if (stored && (!mine || stored.version !== mine.version)) {
      if (file === kHistory) bytes = mergedHistory(stored.bytes, bytes);
      else key = freeKey(key, keys);
    }
    const version = newVersion();
    files.put({bytes, owner: tab, version, mtime}, key);
    await done(transaction);
    known.set(file, {key, version, stamp});
  }

  async function remove(file) {
    const mine = known.get(file);
    const transaction = db.transaction(kFiles, 'readwrite');
    const files = transaction.objectStore(kFiles);
    const stored = await request(files.get(mine.key));
    if (stored && stored.version === mine.version) files.delete(mine.key);
    await done(transaction);
    known.delete(file);
  }

  async function syncOnce() {
    const present = filesBeneath(kStateFolder, '', new Map());
    for (const file of present.keys()) {
      const path = present.get(file);
      const stamp = stampOf(path);
      const mine = known.get(file);
      if (mine && mine.stamp === stamp) continue;
      await store(file, FS.readFile(path), stamp, FS.stat(path).mtime.getTime());
    }
    for (const file of [...known.keys()])
      if (!present.has(file)) await remove(file);
  }

  // Writes every change of the state folder; a call while one runs makes it run once more.
  function sync() {
    if (!db) return Promise.resolve();
    if (syncing) {
      again = true;
      return syncing;
    }
    syncing = syncOnce()
        .catch((e) => console.error('chirpel: the page could not keep its state:', e))
        .finally(() => {
          syncing = null;
          if (again) {
            again = false;
            sync();
          }
        });
    return syncing;
  }

  function offer(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], {type}));
    const link = document.createElement('a');
    link.href = url;
    link.download = name;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // Each file saved into the downloads folder (into a folder of its own there, "N/NAME") is
  // offered once, and again after each save over it; what lies deeper (a set's export on save) is
  // not a download. So is a save over a file that was dropped or picked (a set's Save after Open):
  // the file as it came is the user's already (takeDrop, below), and only a change is offered.
  function offerDownloads() {
    for (const watched of [{folder: kDownloads, depth: 2}, {folder: kDropped, depth: 1}]) {
      const files = filesBeneath(watched.folder, '', new Map());
      for (const file of files.keys()) {
        const path = files.get(file);
        const parts = file.split('/');
        if (parts.length !== watched.depth) continue;
        const stamp = stampOf(path);
        if (offered.get(path) === stamp) continue;
        offered.set(path, stamp);
        const name = parts[parts.length - 1];
        if (targets.has(path))
          writeTo(targets.get(path), path);
        else
          offer(name, FS.readFile(path), name.endsWith('.wav') ? 'audio/wav' : 'text/plain');
      }
    }
  }

  // Where Chromium has the File System Access API, a save dialog is its save picker instead of a
  // download: started as the program asks for the path (within the click's activation), it answers
  // later, and the program saves only then, to the path handed over (takeTarget), whose file is
  // written to the file picked. The handle is kept for the path, so every later save to it (a
  // set's Save after its Save As) is written there in place. A cancel is handed over as "".
  const targets = new Map();  // download path -> the file handle it is saved to
  const answers = [];  // the pickers' answers the program has not taken yet
  function hasSavePicker() {
    return typeof window.showSaveFilePicker === 'function';
  }
  function chooseTarget(path, accept) {
    const name = path.slice(path.lastIndexOf('/') + 1);
    const extensions = accept ? accept.split(',') : [];
    const options = {suggestedName: name};
    if (extensions.length)
      options.types = [{description: extensions.join(' '),
                        accept: {'application/octet-stream': extensions}}];
    window.showSaveFilePicker(options)
        .then((handle) => {
          targets.set(path, handle);
          answers.push(path);
        })
        .catch((e) => {
          if (e.name !== 'AbortError') console.error('chirpel: the file could not be saved:', e);
          answers.push('');
        });
  }
  function takeTarget() {
    return answers.length ? answers.shift() : null;
  }

  function writeTo(handle, path) {
    const bytes = FS.readFile(path);
    handle.createWritable()
        .then((stream) => stream.write(bytes).then(() => stream.close()))
        .catch((e) => console.error('chirpel: the file could not be saved:', e));
  }

  // A file dropped or picked is written under /dropped as the program takes it: that is no save.
  function watchDrops() {
    const take = ChirpelWeb.takeDrop;
    ChirpelWeb.takeDrop = function () {
      const drop = take.apply(this, arguments);
      if (drop.path) offered.set(drop.path, stampOf(drop.path));
      return drop;
    };
  }

  // A finished export: its files, by their names, as one zip (fflate's, site/fflate.js).
  function offerZip(name, paths) {
    const files = {};
    for (const path of paths) files[path.slice(path.lastIndexOf('/') + 1)] = FS.readFile(path);
    offer(name, fflate.zipSync(files, {level: 6}), 'application/zip');
  }

  // The link the page was opened with, or went to since ("#CODE", "#set=..."), once.
  function takeLink() {
    const hash = location.hash;
    if (!hash || hash === '#') return '';
    history.replaceState(null, '', location.pathname + location.search);
    return hash;
  }

  // A file chooser for Load and Open; the file chosen is dropped on the window, as a file dragged
  // there is. accept: ".bsf" or ".bsfset".
  function pick(accept) {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.style.display = 'none';
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      input.remove();
      if (file) ChirpelWeb.takeDroppedData({files: [file], getData: () => ''});
    });
    document.body.appendChild(input);
    input.click();
  }

  function start() {
    watchDrops();
    if ('serviceWorker' in navigator && location.protocol.startsWith('http'))
      navigator.serviceWorker.register('sw.js').catch(
          (e) => console.error('chirpel: the page will not work offline:', e));
    window.addEventListener('pagehide', () => sync());
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden') sync();
    });
  }

  if (typeof Module !== 'undefined') {
    Module.preRun = [].concat(Module.preRun || []);
    Module.preRun.push(() => {
      addRunDependency('chirpel-store');
      load()
          .catch((e) => console.error('chirpel: the page keeps nothing across reloads:', e))
          .finally(() => {
            start();
            removeRunDependency('chirpel-store');
          });
    });
  }

  // After each of the program's passes: what it changed in the state folder goes to the database,
  // what it saved is offered. Looking costs a few stats of files in memory.
  function passed() {
    sync();
    offerDownloads();
  }

  return {
    passed,
    hasSavePicker, chooseTarget, takeTarget,
    downloads: kDownloads, pick, sync, offerDownloads, offerZip, takeLink, mergedHistory, freeKey,
  };
})();
