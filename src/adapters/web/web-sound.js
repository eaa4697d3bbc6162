// The sound slots on Web Audio: each slot holds its samples as an AudioBuffer at the image's own
// rate and plays through a gain node set by the slot's volume. The context runs at the render's
// rate where the browser allows it, so that nothing is resampled on the way out.

var ChirpelSound = (function () {
  'use strict';

  let context = null;
  const slots = new Map();  // slot -> {buffer, gain, source, startedAt}

  function audio() {
    if (context) return context;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return null;
    try {
      context = new Context({sampleRate: 44100, latencyHint: 'interactive'});
    } catch (error) {
      context = new Context();
    }
    // A page may not start sound before the user has acted on it: the first click or key
    // resumes the context, and a sound started before then plays from there.
    const resume = () => {
      if (context.state !== 'running') context.resume();
    };
    for (const type of ['pointerdown', 'keydown', 'touchend'])
      document.addEventListener(type, resume, true);
    return context;
  }

  function slot(number) {
    let found = slots.get(number);
    if (!found) {
      found = {buffer: null, level: 1, gain: null, source: null, startedAt: 0};
      slots.set(number, found);
    }
    return found;
  }

  function stop(found) {
    if (!found.source) return;
    found.source.onended = null;
    try {
      found.source.stop();
    } catch (error) {
      // never started
    }
    found.source.disconnect();
    found.source = null;
  }

  return {
    hasDevice() {
      return audio() !== null;
    },
    // channels: Float32Arrays of equal length, at rate.
    load(number, channels, rate) {
      const ctx = audio();
      if (!ctx) return;
      const found = slot(number);
      stop(found);
      const frames = channels.length ? channels[0].length : 0;
      const buffer = ctx.createBuffer(Math.max(channels.length, 1), Math.max(frames, 1), rate);
      channels.forEach((samples, c) => buffer.copyToChannel(samples, c));
      found.buffer = buffer;
      found.frames = frames;
      found.rate = rate;
      found.level = 1;
      if (found.gain) found.gain.gain.value = 1;
    },
    setVolume(number, gain) {
      const found = slot(number);
      found.level = gain;
      if (found.gain) found.gain.gain.value = gain;
    },
    stop(number) {
      stop(slot(number));
    },
    play(number) {
      const ctx = audio();
      const found = slot(number);
      if (!ctx || !found.buffer) return;
      stop(found);
      if (!found.gain) {
        found.gain = ctx.createGain();
        found.gain.connect(ctx.destination);
      }
      found.gain.gain.value = found.level;
      if (found.frames === 0) return;  // a sound of no samples is silence
      const source = ctx.createBufferSource();
      source.buffer = found.buffer;
      source.connect(found.gain);
      source.onended = () => {
        if (found.source === source) {
          source.disconnect();
          found.source = null;
        }
      };
      found.source = source;
      source.start();
      found.startedAt = ctx.currentTime;
    },
    // Whether any slot is playing: the playhead moves by itself.
    playing() {
      for (const found of slots.values())
        if (found.source) return true;
      return false;
    },
    // The frame heard about now, or -1 when the slot is not playing.
    position(number) {
      const found = slots.get(number);
      if (!context || !found || !found.source || context.state !== 'running') return -1;
      const heard = context.currentTime - found.startedAt - (context.outputLatency || 0);
      const frame = Math.floor(Math.max(0, heard) * found.rate);
      return frame < found.frames ? frame : -1;
    },
  };
})();
