// What the page tells the program's module before it loads: where its errors go. The window
// itself is drawn by the program (chirpel.js and chirpel.wasm), control by control.
var Module = {
  printErr(text) {
    console.error(text);
  },
  onAbort(what) {
    const window = document.getElementById('chirpel-window');
    const message = document.createElement('p');
    message.className = 'failure';
    message.textContent = 'Chirpel stopped: ' + what;
    window.append(message);
  },
};
