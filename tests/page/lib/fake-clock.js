'use strict';
// A clock for the page's timers: nothing fires until a test moves time forward, so waits of
// 8, 12 or 20 seconds take no real time and always fire in the same order.

function flush() {
  // Lets promise chains inside the page settle (the page and node share the microtask queue,
  // and jsdom delivers some work through node's own event loop).
  return (async () => {
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
  })();
}

class FakeClock {
  constructor() {
    this.now = 0;
    this.nextId = 1;
    this.timers = new Map();
  }

  add(fn, ms, args, repeat) {
    const id = this.nextId++;
    const delay = Math.max(0, Number(ms) || 0);
    this.timers.set(id, {at: this.now + delay, fn, args, repeat: repeat ? Math.max(1, delay) : 0});
    return id;
  }

  install(window) {
    window.setTimeout = (fn, ms, ...args) => this.add(fn, ms, args, false);
    window.setInterval = (fn, ms, ...args) => this.add(fn, ms, args, true);
    window.clearTimeout = (id) => this.timers.delete(id);
    window.clearInterval = (id) => this.timers.delete(id);
    window.requestAnimationFrame = (fn) => this.add(() => fn(this.now), 16, [], false);
    window.cancelAnimationFrame = (id) => this.timers.delete(id);
  }

  nextDue(limit) {
    let best = null;
    for (const [id, t] of this.timers) {
      if (t.at > limit) continue;
      if (!best || t.at < best.t.at || (t.at === best.t.at && id < best.id)) best = {id, t};
    }
    return best;
  }

  // Moves time forward by `ms`, firing every timer that falls due, in order.
  async tick(ms) {
    const end = this.now + ms;
    await flush();
    for (;;) {
      const due = this.nextDue(end);
      if (!due) break;
      this.now = due.t.at;
      if (due.t.repeat)
        due.t.at += due.t.repeat;
      else
        this.timers.delete(due.id);
      due.t.fn(...due.t.args);
      await flush();
    }
    this.now = end;
    await flush();
  }

  pending() { return this.timers.size; }
}

module.exports = {
  FakeClock,
  flush
};
