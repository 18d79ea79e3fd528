// The page's side of browser_bench: each function runs `n` calls of one kind back to back and
// gives the milliseconds they took together, timed here with performance.now().
window.bench = (function () {
  "use strict";
  let alive = "";
  let peer = null;
  let modern = null;
  let waiting = null;  // resolves the wait for the next message or event
  let events = 0;

  function wake() {
    const resolve = waiting;
    waiting = null;
    if (resolve) resolve();
  }

  function next(text) {
    return new Promise((resolve) => {
      waiting = resolve;
      peer.send(text);
    });
  }

  return {
    // The bridge's probe, the benchmark's WebSocket end, the modern control and the legacy
    // control initialized against the servers; gives the legacy control's listening port.
    async setup(bridgePort, peerUrl, server1, server2) {
      alive = "http://127.0.0.1:" + bridgePort + "/alive";
      peer = await new Promise((resolve, reject) => {
        const socket = new WebSocket(peerUrl);
        socket.onopen = () => resolve(socket);
        socket.onerror = () => reject(new Error("the benchmark's WebSocket did not open"));
      });
      peer.onmessage = wake;
      modern = await agentdesk.create("CORVANE.CorvaneCtrl.1");
      if (typeof (await modern.bOpenLog) !== "boolean") throw new Error("no bOpenLog");
      Corvane1.attachEvent("OnReceiveEvent", () => {
        ++events;
        wake();
      });
      if (!Corvane1.Initialize3(server1, server2, "0")) throw new Error("Initialize3 failed");
      return Corvane1.LocalPort & 0xFFFF;
    },

    // A synchronous property read through the legacy object element.
    legacyGets(n) {
      const start = performance.now();
      for (let i = 0; i < n; ++i)
        if (typeof Corvane1.bOpenLog !== "boolean") throw new Error("bOpenLog is no boolean");
      return performance.now() - start;
    },

    // A bare synchronous XMLHttpRequest to the bridge's probe.
    bareRequests(n) {
      const start = performance.now();
      for (let i = 0; i < n; ++i) {
        const request = new XMLHttpRequest();
        request.open("GET", alive, false);
        request.send();
        if (request.status !== 204) throw new Error("the probe answered " + request.status);
      }
      return performance.now() - start;
    },

    // An asynchronous property read of the modern SDK.
    async modernGets(n) {
      const start = performance.now();
      for (let i = 0; i < n; ++i)
        if (typeof (await modern.bOpenLog) !== "boolean") throw new Error("bOpenLog is no boolean");
      return performance.now() - start;
    },

    // A bare WebSocket echo from the benchmark.
    async echoes(n) {
      const start = performance.now();
      for (let i = 0; i < n; ++i) await next("e");
      return performance.now() - start;
    },

    // The benchmark pushes a text to the legacy control; its event handler asks for the next.
    async pushes(n) {
      const before = events;
      const start = performance.now();
      for (let i = 0; i < n; ++i) await next("p");
      const took = performance.now() - start;
      if (events - before !== n) throw new Error((events - before) + " events for " + n + " texts");
      return took;
    },

    // `count` more documents, each with an agent control, in frames of this page.
    async addDocuments(count) {
      const loads = [];
      for (let i = 0; i < count; ++i) {
        const frame = document.createElement("iframe");
        loads.push(new Promise((resolve) => { frame.onload = resolve; }));
        frame.src = "idle.html?" + document.querySelectorAll("iframe").length;
        document.body.appendChild(frame);
      }
      await Promise.all(loads);
      return document.querySelectorAll("iframe").length;
    },
  };
})();
