// The browser's half of the web adapters: the window's controls as DOM elements placed at their
// rects in one fixed-size window element, the keys, Web Audio slots and the clipboard cache. The
// C++ half (WebToolkit.cpp and its neighbours) calls in through EM_JS; what the user does is
// queued here and taken by the application's pass through nextEvent, in order.

// A copy of text in the module's memory, for the C++ caller that takes it and frees it.
function chirpelNewString(text) {
  const length = lengthBytesUTF8(text) + 1;
  const bytes = _malloc(length);
  stringToUTF8(text, bytes, length);
  return bytes;
}

var ChirpelWeb = (function () {
  'use strict';

  // ToolkitEvent::Source, in its order.
  const kControl = 0, kShortcut = 1, kClose = 2, kEdit = 3, kDrop = 4, kActivate = 5, kMenu = 6;
  // KeyModifiers, in its order.
  const kNone = 0, kAlt = 1, kCtrl = 2, kCtrlShift = 3;

  const controls = new Map();  // control number -> its state, element included
  const shortcuts = new Map();  // "key:modifiers" -> command
  const controlKeys = new Map();  // "control:key:modifiers" -> command
  const events = [];
  const clipboardReaders = new Set();  // commands and controls that read the clipboard
  let held = 0;  // clipboard reads the queue waits for
  let root = null;
  let lastDrag = 0;
  let menu = null;  // the open context menu
  let dropped = {file: '', text: '', bytes: null};

  function queue(source, number, drag, row) {
    events.push({source, number, drag: drag || 0, row: row === undefined ? -1 : row});
  }

  // A click or key that reads the clipboard waits for what it holds now: the browser reads it
  // only asynchronously, and only for a user's action.
  function queueReading(source, number, drag, row) {
    if (clipboardReaders.has(number) && navigator.clipboard && navigator.clipboard.readText) {
      ++held;
      navigator.clipboard.readText().then(
          (text) => { web.clipboardText = text; },
          () => {}).finally(() => { --held; });
    }
    queue(source, number, drag, row);
  }

  function plain(caption) {
    return caption.replace(/&(.)/g, '$1');
  }

  // The caption with its marked letter underlined, "&&" a literal ampersand.
  function setMnemonicText(element, caption) {
    element.textContent = '';
    for (let i = 0; i < caption.length; ++i) {
      if (caption[i] === '&' && i + 1 < caption.length) {
        ++i;
        if (caption[i] === '&') {
          element.append('&');
        } else {
          const mark = document.createElement('u');
          mark.textContent = caption[i];
          element.append(mark);
        }
      } else {
        element.append(caption[i]);
      }
    }
  }

  function place(number, element, x, y, w, h, kind) {
    element.id = 'c' + number;
    element.classList.add('control', kind);
    element.dataset.control = String(number);
    element.style.left = x + 'px';
    element.style.top = y + 'px';
    element.style.width = w + 'px';
    element.style.height = h + 'px';
    root.append(element);
    const state = {number, element, kind};
    controls.set(number, state);
    return state;
  }

  function control(number) {
    return controls.get(number);
  }

  // The key as the toolkit contract names it, or null for one no binding can have. A letter is
  // the one the keyboard's layout gives, as on the desktop; where a modifier turned it into
  // another character, the key's place names it. Digits count on the main keyboard only.
  function keyOf(event) {
    const code = event.code || '';
    const kNumpad = 3;
    if (event.location !== kNumpad && /^[a-zA-Z0-9]$/.test(event.key))
      return event.key.toUpperCase().charCodeAt(0);
    if (/^Digit[0-9]$/.test(code)) return code.charCodeAt(5);
    if (/^Key[A-Z]$/.test(code)) return code.charCodeAt(3);
    const f = /^F([0-9]{1,2})$/.exec(event.key);
    if (f && +f[1] >= 1 && +f[1] <= 12) return +f[1];
    switch (event.key) {
      case 'Insert': return 20;
      case 'Delete': return 21;
      case 'ArrowUp': return 22;
      case 'ArrowDown': return 23;
      case 'Tab': return 24;
    }
    return null;
  }

  // Exact modifier states only, as on the desktop: any other mix makes a different key.
  function modifiersOf(event) {
    if (event.metaKey) return null;
    if (!event.ctrlKey && !event.altKey && !event.shiftKey) return kNone;
    if (event.altKey && !event.ctrlKey && !event.shiftKey) return kAlt;
    if (event.ctrlKey && !event.altKey && !event.shiftKey) return kCtrl;
    if (event.ctrlKey && event.shiftKey && !event.altKey) return kCtrlShift;
    return null;
  }

  function focusedNumber() {
    let element = document.activeElement;
    while (element && element !== root) {
      if (element.classList && element.classList.contains('editor')) return -1;
      if (element.dataset && element.dataset.control !== undefined)
        return Number(element.dataset.control);
      element = element.parentElement;
    }
    return -1;
  }

  function onKeyDown(event) {
    if (event.target && event.target.classList && event.target.classList.contains('editor'))
      return;  // an open readout editor takes every key
    if (event.target && event.target.closest && event.target.closest('.modal')) return;
    if (menu && event.key === 'Escape') {
      closeMenu();
      return;
    }
    const key = keyOf(event);
    const modifiers = modifiersOf(event);
    if (key === null || modifiers === null) return;
    const focused = focusedNumber();
    let command = controlKeys.get(focused + ':' + key + ':' + modifiers);
    if (command === undefined) command = shortcuts.get(key + ':' + modifiers);
    if (command === undefined) return;
    event.preventDefault();
    event.stopPropagation();
    queueReading(kShortcut, command);
  }

  function closeMenu() {
    if (menu) menu.remove();
    menu = null;
  }

  const web = {
    clipboardText: '',
    // Milliseconds for the clock.
    now() { return performance.now(); },

    // The window, new: a second call starts it again empty, with no control, key or event of the
    // first left over.
    openWindow(title, width, height) {
      const again = root !== null;
      root = document.getElementById('chirpel-window');
      if (!root) {
        root = document.createElement('div');
        root.id = 'chirpel-window';
        document.body.append(root);
      }
      root.textContent = '';
      controls.clear();
      shortcuts.clear();
      controlKeys.clear();
      events.length = 0;
      root.style.width = width + 'px';
      root.style.height = height + 'px';
      root.setAttribute('role', 'application');
      document.title = title;
      root.setAttribute('aria-label', title);
      if (again) return;
      document.addEventListener('keydown', onKeyDown, true);
      document.addEventListener('pointerdown', (event) => {
        if (menu && !menu.contains(event.target)) closeMenu();
      });
      // What the page last saw on the clipboard: a paste anywhere on it.
      document.addEventListener('paste', (event) => {
        const text = event.clipboardData && event.clipboardData.getData('text/plain');
        if (text) web.clipboardText = text;
      });
      // Taken as a copy, so that the source keeps what it gave. While dragging, a browser tells
      // only what kind of thing comes: neither a file nor text is refused at once, and a drop
      // still says why.
      root.addEventListener('dragover', (event) => {
        event.preventDefault();
        const types = Array.from(event.dataTransfer.types || []);
        const loadable = types.includes('Files') || types.includes('text/plain');
        event.dataTransfer.dropEffect = loadable ? 'copy' : 'none';
      });
      root.addEventListener('drop', (event) => {
        event.preventDefault();
        web.takeDroppedData(event.dataTransfer);
      });
    },
    setWindowTitle(title) {
      document.title = title;
      if (root) root.setAttribute('aria-label', title);
    },

    createFrame(number, x, y, w, h, caption) {
      const frame = document.createElement('div');
      frame.setAttribute('role', 'group');
      const legend = document.createElement('span');
      legend.className = 'legend';
      setMnemonicText(legend, caption);
      frame.append(legend);
      place(number, frame, x, y, w, h, 'frame');
    },
    createButton(number, x, y, w, h, caption) {
      const button = document.createElement('button');
      button.type = 'button';
      setMnemonicText(button, caption);
      button.addEventListener('click', () => queueReading(kControl, number));
      place(number, button, x, y, w, h, 'button');
      fitText(button, w - 6);
    },
    createLabel(number, x, y, w, h, caption) {
      const label = document.createElement('span');
      setMnemonicText(label, caption);
      place(number, label, x, y, w, h, 'label');
      fitText(label, w);
    },
    installShortcut(key, modifiers, command) {
      shortcuts.set(key + ':' + modifiers, command);
    },
    installControlKey(number, key, modifiers, command) {
      controlKeys.set(number + ':' + key + ':' + modifiers, command);
    },
    readsClipboard(number) {
      clipboardReaders.add(number);
    },
    focusControl(number) {
      const state = control(number);
      if (state) (state.focusTarget || state.element).focus();
    },
    focusedControl() {
      return focusedNumber();
    },

    createSlider(number, x, y, w, h, min, max) {
      const slider = document.createElement('input');
      slider.type = 'range';
      slider.min = String(min);
      slider.max = String(max);
      slider.step = '1';
      slider.value = String(Math.min(Math.max(0, min), max));
      const state = place(number, slider, x, y, w, h, 'slider');
      state.scale = 1;
      state.drag = 0;
      slider.addEventListener('pointerdown', () => { state.drag = ++lastDrag; });
      const release = () => { state.drag = 0; };
      slider.addEventListener('pointerup', release);
      slider.addEventListener('pointercancel', release);
      slider.addEventListener('input', () => {
        web.updateValueText(number);
        queue(kControl, number, state.drag);
      });
      web.updateValueText(number);
    },
    setAccessibleValueScale(number, scale) {
      const state = control(number);
      if (!state || state.kind !== 'slider') return;
      state.scale = scale;
      web.updateValueText(number);
    },
    // What a screen reader hears as the slider's value: its position in the readout's units.
    updateValueText(number) {
      const state = control(number);
      const value = Number(state.element.value);
      const digits = Math.round(Math.log10(state.scale));
      state.element.setAttribute('aria-valuetext',
                                 state.scale === 1 ? String(value) : (value / state.scale).toFixed(digits));
    },
    setSliderPosition(number, position) {
      const state = control(number);
      if (!state || state.kind !== 'slider') return;
      state.element.value = String(position);  // clamps to the range
      web.updateValueText(number);
    },
    sliderPosition(number) {
      const state = control(number);
      return state && state.kind === 'slider' ? Number(state.element.value) : 0;
    },

    createList(number, x, y, w, h, items) {
      const list = document.createElement('select');
      for (const item of items) {
        const option = document.createElement('option');
        option.textContent = item;
        list.append(option);
      }
      list.selectedIndex = -1;
      list.addEventListener('change', () => queue(kControl, number));
      place(number, list, x, y, w, h, 'list');
    },

    createRowList(number, x, y, w, h) {
      const list = document.createElement('div');
      list.setAttribute('role', 'listbox');
      list.tabIndex = 0;
      const state = place(number, list, x, y, w, h, 'rowlist');
      state.rows = [];
      state.selection = -1;
      state.menuItems = [];
      const choose = (index) => {
        if (index === state.selection || index < 0 || state.rows[index].mark) return;
        web.setListSelection(number, index);
        queue(kControl, number);
      };
      list.addEventListener('click', (event) => {
        const row = event.target.closest('.row');
        if (row) choose(Number(row.dataset.row));
      });
      list.addEventListener('keydown', (event) => {
        if (event.defaultPrevented || modifiersOf(event) !== kNone) return;
        const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
        if (!step) return;
        event.preventDefault();
        for (let i = state.selection + step; i >= 0 && i < state.rows.length; i += step)
          if (!state.rows[i].mark) {
            choose(i);
            break;
          }
      });
      list.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        const row = event.target.closest('.row');
        if (!row || state.menuItems.length === 0) return;
        const index = Number(row.dataset.row);
        if (state.rows[index].mark) return;
        web.openMenu(number, index, event.clientX, event.clientY);
      });
    },
    // rows: [{label, time, toolTip, mark}]
    setRows(number, rows) {
      const state = control(number);
      if (!state || state.kind !== 'rowlist') return;
      const list = state.element;
      while (list.children.length > rows.length) list.lastChild.remove();
      rows.forEach((row, i) => {
        let element = list.children[i];
        const old = state.rows[i];
        if (element && old && old.label === row.label && old.time === row.time &&
            old.toolTip === row.toolTip && old.mark === row.mark)
          return;
        if (!element) {
          element = document.createElement('div');
          element.append(document.createElement('span'), document.createElement('span'));
          element.children[0].className = 'label';
          element.children[1].className = 'time';
          list.append(element);
        }
        element.className = row.mark ? 'row mark' : 'row';
        element.dataset.row = String(i);
        element.setAttribute('role', row.mark ? 'presentation' : 'option');
        element.children[0].textContent = row.label;
        element.children[1].textContent = row.time;
        if (row.toolTip) element.title = row.toolTip; else element.removeAttribute('title');
      });
      state.rows = rows;
      web.setListSelection(number, -1);
    },
    setContextMenu(number, items) {
      const state = control(number);
      if (state && state.kind === 'rowlist') state.menuItems = items;
    },
    openMenu(number, row, clientX, clientY) {
      closeMenu();
      const state = control(number);
      menu = document.createElement('div');
      menu.className = 'menu';
      menu.setAttribute('role', 'menu');
      const bounds = root.getBoundingClientRect();
      menu.style.left = (clientX - bounds.left) + 'px';
      menu.style.top = (clientY - bounds.top) + 'px';
      for (const item of state.menuItems) {
        const entry = document.createElement('button');
        entry.type = 'button';
        entry.setAttribute('role', 'menuitem');
        entry.textContent = plain(item.caption);
        entry.addEventListener('click', () => {
          closeMenu();
          queue(kMenu, item.command, 0, row);
        });
        menu.append(entry);
      }
      root.append(menu);
      if (menu.firstChild) menu.firstChild.focus();
    },

    createReadout(number, x, y, w, h) {
      const readout = document.createElement('div');
      const text = document.createElement('span');
      readout.append(text);
      const state = place(number, readout, x, y, w, h, 'readout');
      state.text = text;
      state.editor = null;
      readout.addEventListener('dblclick', () => web.openEditor(number));
    },
    openEditor(number) {
      const state = control(number);
      if (!state) return;
      if (state.kind === 'list') {
        state.element.focus();
        try {
          state.element.showPicker();
        } catch (error) {
          // A browser without showPicker for lists leaves the focus on the list.
        }
        return;
      }
      if (state.kind !== 'readout' || state.editor) return;
      const editor = document.createElement('input');
      editor.type = 'text';
      editor.className = 'editor';
      editor.value = state.text.textContent;
      editor.setAttribute('aria-label', state.element.getAttribute('aria-label') || '');
      editor.addEventListener('keydown', (event) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          queue(kEdit, number);
        } else if (event.key === 'Escape') {
          event.preventDefault();
          web.closeEditor(number);
        }
      });
      editor.addEventListener('blur', () => {
        // Leaving the editor keeps nothing typed, as Escape does.
        if (state.editor === editor && !state.refusing) web.closeEditor(number);
      });
      state.element.append(editor);
      state.editor = editor;
      editor.focus();
      editor.select();
    },
    closeEditor(number) {
      const state = control(number);
      if (!state || !state.editor) return;
      const editor = state.editor;
      state.editor = null;
      editor.remove();
    },
    editText(number) {
      const state = control(number);
      return state && state.editor ? state.editor.value : '';
    },
    endEdit(number, accepted) {
      const state = control(number);
      if (!state || !state.editor) return;
      if (accepted) {
        web.closeEditor(number);
      } else {
        state.editor.focus();
        state.editor.select();
      }
    },

    createTextLine(number, x, y, w, h) {
      const line = document.createElement('div');
      line.setAttribute('role', 'status');
      const state = place(number, line, x, y, w, h, 'textline');
      state.text = line;
    },
    setControlText(number, text) {
      const state = control(number);
      if (!state || !state.text) return;
      state.text.textContent = text;
      // A line cut short shows an ellipsis; the whole text stays in its tool tip.
      if (state.kind === 'textline') state.element.title = text;
    },

    createToggle(number, x, y, w, h) {
      const toggle = document.createElement('button');
      toggle.type = 'button';
      toggle.setAttribute('aria-pressed', 'false');
      toggle.addEventListener('click', () => {
        web.setToggled(number, !web.toggled(number));
        queue(kControl, number);
      });
      place(number, toggle, x, y, w, h, 'toggle');
    },
    createCheckBox(number, x, y, w, h, caption) {
      const box = document.createElement('label');
      const input = document.createElement('input');
      input.type = 'checkbox';
      input.dataset.control = String(number);
      const text = document.createElement('span');
      setMnemonicText(text, caption);
      box.append(input, text);
      input.addEventListener('click', () => queue(kControl, number));
      const state = place(number, box, x, y, w, h, 'checkbox');
      state.focusTarget = input;
      state.input = input;
    },
    setToggled(number, on) {
      const state = control(number);
      if (!state) return;
      if (state.kind === 'checkbox') state.input.checked = on;
      else if (state.kind === 'toggle') state.element.setAttribute('aria-pressed', on ? 'true' : 'false');
    },
    toggled(number) {
      const state = control(number);
      if (!state) return false;
      if (state.kind === 'checkbox') return state.input.checked;
      return state.kind === 'toggle' && state.element.getAttribute('aria-pressed') === 'true';
    },

    createWaveformView(number, x, y, w, h) {
      const canvas = document.createElement('canvas');
      const ratio = window.devicePixelRatio || 1;
      canvas.width = Math.round(w * ratio);
      canvas.height = Math.round(h * ratio);
      canvas.setAttribute('role', 'img');
      canvas.draggable = true;
      const state = place(number, canvas, x, y, w, h, 'waveform');
      state.picture = null;
      state.playheadX = null;
      state.dragFile = null;
      canvas.addEventListener('dragstart', (event) => {
        if (!state.dragFile) {
          event.preventDefault();
          return;
        }
        const blob = new Blob([state.dragFile.bytes], {type: 'audio/wav'});
        const file = new File([blob], state.dragFile.name, {type: 'audio/wav'});
        if (event.dataTransfer.items) event.dataTransfer.items.add(file);
        event.dataTransfer.setData('DownloadURL',
                                   'audio/wav:' + state.dragFile.name + ':' + URL.createObjectURL(blob));
        event.dataTransfer.effectAllowed = 'copy';
      });
      web.drawWaveform(number);
    },
    // picture: {summary, mins, maxs (per column), peakColumn, peakY (sample), ticks [{x, label}]}
    showWaveform(number, picture) {
      const state = control(number);
      if (!state || state.kind !== 'waveform') return;
      state.picture = picture;
      state.playheadX = null;
      state.element.setAttribute('aria-label', state.name || 'Waveform');
      state.element.setAttribute('aria-description', picture.summary);
      web.drawWaveform(number);
    },
    setPlayheadColumn(number, column) {
      const state = control(number);
      if (!state || state.kind !== 'waveform' || state.playheadX === column) return;
      state.playheadX = column;
      web.drawWaveform(number);
    },
    waveformPlotWidth(number) {
      const state = control(number);
      return state ? parseInt(state.element.style.width, 10) : 0;
    },
    drawWaveform(number) {
      const state = control(number);
      const canvas = state.element;
      const context = canvas.getContext('2d');
      const ratio = canvas.width / parseInt(canvas.style.width, 10);
      const width = canvas.width / ratio;
      const height = canvas.height / ratio;
      context.setTransform(ratio, 0, 0, ratio, 0, 0);
      const style = getComputedStyle(canvas);
      context.fillStyle = '#ffffff';
      context.fillRect(0, 0, width, height);
      const font = '13px ' + (style.fontFamily || 'sans-serif');
      context.font = font;
      const text = 16;
      const top = text + 4;
      const axis = 1 + 4 + text + 1;
      const plotHeight = Math.max(height - top - axis, 1);
      const half = Math.floor((plotHeight - 1) / 2);
      const yOf = (sample) => top + half - Math.trunc(sample * half / 32768);
      const picture = state.picture;
      context.fillStyle = '#000000';
      context.textBaseline = 'middle';
      context.fillText(picture ? picture.summary : 'No sound', 4, top / 2);
      context.fillStyle = '#c8ccd2';
      context.fillRect(0, yOf(0), width, 1);
      if (picture) {
        context.fillStyle = '#2b6cb0';
        for (let c = 0; c < picture.mins.length; ++c) {
          if (c === picture.peakColumn) continue;
          const y = yOf(picture.maxs[c]);
          context.fillRect(c, y, 1, yOf(picture.mins[c]) - y + 1);
        }
        if (picture.peakColumn >= 0) {
          const c = picture.peakColumn;
          const y = yOf(picture.maxs[c]);
          context.fillStyle = '#d9480f';
          context.fillRect(c, y, 1, yOf(picture.mins[c]) - y + 1);
          context.fillRect(c - 3, yOf(picture.peakSample), 7, 1);
        }
        const axisY = top + plotHeight;
        context.fillStyle = '#8a9099';
        context.fillRect(0, axisY, width, 1);
        context.textBaseline = 'top';
        for (const tick of picture.ticks) {
          context.fillRect(tick.x, axisY, 1, 5);
          context.fillStyle = '#000000';
          context.fillText(tick.label, tick.x + 3, axisY + 5);
          context.fillStyle = '#8a9099';
        }
      }
      if (state.playheadX !== null && state.playheadX !== undefined) {
        context.fillStyle = '#2f9e44';
        context.fillRect(state.playheadX, top, 1, plotHeight);
      }
    },
    setDragFile(number, name, bytes) {
      const state = control(number);
      if (state) state.dragFile = {name, bytes: bytes.slice()};
    },

    // A drop on the window: a file is read into the page's file system under /dropped, so that
    // the program loads it as it loads any file; text is handed on as it is.
    takeDroppedData(transfer) {
      const file = transfer.files && transfer.files[0];
      if (file) {
        file.arrayBuffer().then((buffer) => {
          dropped = {file: file.name, text: '', bytes: new Uint8Array(buffer)};
          queue(kDrop, 0);
        });
        return;
      }
      dropped = {file: '', text: transfer.getData('text/plain') || '', bytes: null};
      queue(kDrop, 0);
    },
    takeDrop() {
      const drop = dropped;
      dropped = {file: '', text: '', bytes: null};
      let path = '';
      if (drop.file && drop.bytes) {
        FS.mkdirTree('/dropped');
        path = '/dropped/' + drop.file.replace(/[\/\0]/g, '_');
        FS.writeFile(path, drop.bytes);
      }
      return {path, text: drop.text};
    },

    createTabBar(number, x, y, w, h, captions) {
      const bar = document.createElement('div');
      bar.setAttribute('role', 'tablist');
      const state = place(number, bar, x, y, w, h, 'tabbar');
      state.selection = 0;
      captions.forEach((caption, i) => {
        const tab = document.createElement('button');
        tab.type = 'button';
        tab.setAttribute('role', 'tab');
        tab.tabIndex = -1;  // the bar is no tab stop, so the window's Tab order stays
        setMnemonicText(tab, caption);
        tab.addEventListener('click', () => {
          if (state.selection === i) return;
          web.setListSelection(number, i);
          queue(kControl, number);
        });
        bar.append(tab);
      });
      web.setListSelection(number, 0);
    },
    setTabCaption(number, index, caption) {
      const state = control(number);
      if (state && state.kind === 'tabbar' && state.element.children[index])
        setMnemonicText(state.element.children[index], caption);
    },

    createTable(number, x, y, w, h, headings) {
      const table = document.createElement('div');
      table.setAttribute('role', 'grid');
      table.tabIndex = 0;
      const header = document.createElement('div');
      header.className = 'header';
      header.setAttribute('role', 'row');
      for (const heading of headings) {
        const cell = document.createElement('span');
        cell.setAttribute('role', 'columnheader');
        cell.textContent = heading;
        header.append(cell);
      }
      const body = document.createElement('div');
      body.className = 'body';
      table.append(header, body);
      const state = place(number, table, x, y, w, h, 'table');
      state.rows = [];
      state.body = body;
      state.selection = -1;
      state.columns = headings.length;
      body.addEventListener('click', (event) => {
        const row = event.target.closest('.row');
        if (!row) return;
        web.setListSelection(number, Number(row.dataset.row));
        queue(kControl, number);
      });
      body.addEventListener('dblclick', (event) => {
        const row = event.target.closest('.row');
        if (row) queue(kActivate, number, 0, Number(row.dataset.row));
      });
      table.addEventListener('keydown', (event) => {
        if (event.defaultPrevented || modifiersOf(event) !== kNone) return;
        if (event.key === 'Enter' && state.selection >= 0) {
          event.preventDefault();
          queue(kActivate, number, 0, state.selection);
          return;
        }
        const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
        if (!step) return;
        event.preventDefault();
        const next = state.selection < 0 ? 0 : state.selection + step;
        if (next < 0 || next >= state.rows.length || next === state.selection) return;
        web.setListSelection(number, next);
        queue(kControl, number);
      });
    },
    // rows: [{cells, marked}]
    setTableRows(number, rows) {
      const state = control(number);
      if (!state || state.kind !== 'table') return;
      while (state.body.children.length > rows.length) state.body.lastChild.remove();
      state.rows = [];
      rows.forEach((row, i) => web.writeTableRow(state, i, row));
      web.setListSelection(number, -1);
    },
    setTableRow(number, index, row) {
      const state = control(number);
      if (!state || state.kind !== 'table' || index < 0 || index >= state.rows.length) return;
      web.writeTableRow(state, index, row);
    },
    writeTableRow(state, index, row) {
      let element = state.body.children[index];
      if (!element) {
        element = document.createElement('div');
        element.setAttribute('role', 'row');
        for (let c = 0; c < state.columns; ++c) {
          const cell = document.createElement('span');
          cell.setAttribute('role', 'gridcell');
          element.append(cell);
        }
        state.body.append(element);
      }
      element.className = 'row' + (row.marked ? ' marked' : '') +
                          (index === state.selection ? ' selected' : '');
      element.dataset.row = String(index);
      for (let c = 0; c < state.columns; ++c) element.children[c].textContent = row.cells[c] || '';
      state.rows[index] = row;
    },

    setControlVisible(number, visible) {
      const state = control(number);
      if (state) state.element.hidden = !visible;
    },
    setControlEnabled(number, enabled) {
      const state = control(number);
      if (!state) return;
      const target = state.input || state.element;
      if ('disabled' in target) target.disabled = !enabled;
      else if (state.kind === 'rowlist' || state.kind === 'table') target.tabIndex = enabled ? 0 : -1;
      state.element.classList.toggle('disabled', !enabled);
      state.element.setAttribute('aria-disabled', enabled ? 'false' : 'true');
    },
    setToolTip(number, text) {
      const state = control(number);
      if (state) state.element.title = text;
    },
    setAccessibleName(number, name) {
      const state = control(number);
      if (!state) return;
      state.name = name;
      (state.input || state.element).setAttribute('aria-label', name);
    },
    setAccessibleDescription(number, text) {
      const state = control(number);
      if (state) (state.input || state.element).setAttribute('aria-description', text);
    },
    labelControl(label, number) {
      const state = control(number);
      if (state && control(label))
        (state.input || state.element).setAttribute('aria-labelledby', 'c' + label);
    },

    setListSelection(number, index) {
      const state = control(number);
      if (!state) return;
      if (state.kind === 'list') {
        state.element.selectedIndex = index >= 0 && index < state.element.options.length ? index : -1;
      } else if (state.kind === 'tabbar') {
        const tabs = state.element.children;
        if (index < 0 || index >= tabs.length) return;
        state.selection = index;
        for (let i = 0; i < tabs.length; ++i)
          tabs[i].setAttribute('aria-selected', i === index ? 'true' : 'false');
      } else if (state.kind === 'rowlist' || state.kind === 'table') {
        const rows = state.kind === 'table' ? state.body.children : state.element.children;
        const valid = index >= 0 && index < state.rows.length && !state.rows[index].mark;
        if (state.selection >= 0 && rows[state.selection]) {
          rows[state.selection].classList.remove('selected');
          rows[state.selection].setAttribute('aria-selected', 'false');
        }
        state.selection = valid ? index : -1;
        if (valid) {
          rows[index].classList.add('selected');
          rows[index].setAttribute('aria-selected', 'true');
          rows[index].scrollIntoView({block: 'nearest'});
        }
      }
    },
    listSelection(number) {
      const state = control(number);
      if (!state) return -1;
      if (state.kind === 'list') return state.element.selectedIndex;
      return state.selection === undefined ? -1 : state.selection;
    },

    // The next event as [source, number, drag, row], or null; nothing while a clipboard read
    // the queue waits for is under way.
    nextEvent() {
      if (held > 0 || events.length === 0) return null;
      return events.shift();
    },
    pending() {
      return held === 0 && events.length > 0;
    },
    // The program has ended (Ctrl+Q): the window says so, since a page cannot close itself.
    closed() {
      if (!root) return;
      root.textContent = '';
      const message = document.createElement('p');
      message.className = 'loading';
      message.textContent = 'Chirpel has ended. Reload the page to start again.';
      root.append(message);
    },
  };

  // A caption that would not fit is drawn narrower, keeping its height, as the desktop condenses
  // its font; the text itself stays whole for assistive technology.
  function fitText(element, available) {
    const caption = document.createElement('span');
    caption.className = 'caption';
    caption.append(...element.childNodes);
    element.append(caption);
    const natural = caption.getBoundingClientRect().width;
    const centred = element.tagName === 'BUTTON' ? 'translate(-50%, -50%) ' : '';
    if (natural > available && available > 0)
      caption.style.transform = centred + 'scaleX(' + (available / natural).toFixed(3) + ')';
  }

  return web;
})();
