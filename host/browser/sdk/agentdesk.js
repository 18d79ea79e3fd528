// agentdesk.js: the page SDK of agentdesk's hosting browser. Plain JavaScript, no build step.
//
// The host's bootstrap script installs it into every document of an allowed origin, before any
// page script, with the bridge's port and token. It gives:
//
// - legacy pages, unchanged: <object id="Corvane1" classid="clsid:{...}"> elements become live
//   controls as they are parsed (their <param> children are the control's property bag), with
//   synchronous properties and methods on the element; events reach
//   <script for="Corvane1" event="OnReceiveEvent(sReaction, sEvent)"> blocks and handlers given
//   to Corvane1.attachEvent("OnReceiveEvent", fn); new ActiveXObject("Sendaro.TextFile") makes a
//   script object. Failures are thrown as errors whose `number` is the code the original's
//   script engine showed.
// - modern pages: const ctrl = await agentdesk.create("CORVANE.CorvaneCtrl.1"); every member is
//   an async method (await ctrl.ActionHold()) or an awaitable property (await ctrl.sCPID;
//   ctrl.bOpenLog = true); ctrl.on("OnReceiveEvent", handler) returns an unsubscribe function;
//   failures reject with an AgentdeskError (code, message); agentdesk.state is "connected" or
//   "lost", announced by a "statechange" event; ctrl.release().
//
// Included by a page itself (GET /agentdesk.js) where the bootstrap has installed it already, it
// does nothing; without the bootstrap it installs an agentdesk that is "lost".
(function agentdeskSdk(config) {
  "use strict";
  if (typeof window === "undefined" || window.agentdesk) return;

  // What the SDK relies on, taken before any page script can change it.
  const XHR = window.XMLHttpRequest;
  const Socket = window.WebSocket;
  const later = window.setTimeout.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const apply = Reflect.apply;

  const RPC_E_DISCONNECTED = -2147417848;
  const E_FAIL = -2147467259;
  const DISP_E_MEMBERNOTFOUND = -2147352573;
  const DISP_E_UNKNOWNNAME = -2147352570;
  const DISP_E_TYPEMISMATCH = -2147352571;
  const DISP_E_BADPARAMCOUNT = -2147352562;
  const DISP_E_OVERFLOW = -2147352566;
  const CO_E_CLASSSTRING = -2147221005;
  const REGDB_E_CLASSNOTREG = -2147221164;

  // The codes and texts a page's script engine showed in place of automation's own.
  const SCRIPT_ERRORS = new Map([
    [DISP_E_MEMBERNOTFOUND, [-2146827850, "Object doesn't support this property or method"]],
    [DISP_E_UNKNOWNNAME, [-2146827850, "Object doesn't support this property or method"]],
    [DISP_E_TYPEMISMATCH, [-2146828275, "Type mismatch"]],
    [DISP_E_BADPARAMCOUNT,
     [-2146827838, "Wrong number of arguments or invalid property assignment"]],
    [DISP_E_OVERFLOW, [-2146828282, "Overflow"]],
  ]);
  const CANNOT_CREATE = [-2146827859, "Automation server can't create object"];

  class AgentdeskError extends Error {
    constructor(code, message) {
      super(message);
      this.name = "AgentdeskError";
      this.code = code;
      this.number = code;
      this.description = message;
    }
  }

  function lostError() {
    return new AgentdeskError(RPC_E_DISCONNECTED, "the connection to agentdesk is lost");
  }

  // A failure as a legacy page's script engine showed it; `creating` for new ActiveXObject.
  function scriptError(error, creating) {
    let shown = SCRIPT_ERRORS.get(error.code);
    if (creating && (error.code === CO_E_CLASSSTRING || error.code === REGDB_E_CLASSNOTREG))
      shown = CANNOT_CREATE;
    const failure = new AgentdeskError(error.code, shown ? shown[1] : error.message);
    if (shown) failure.number = shown[0];
    return failure;
  }

  function report(failure) {
    if (typeof window.reportError === "function") window.reportError(failure);
    else console.error(failure);
  }

  function makeDocumentId() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  // ---- The connection: synchronous POSTs and the document's WebSocket --------------------------

  const documentId = makeDocumentId();
  // Tells the hosting browser which of its frames this document is (its printing and its window
  // for the controls). The function is the host's, handed over by the bootstrap only.
  if (config && typeof agentdeskAnnounce === "function") agentdeskAnnounce(documentId);
  let state = config ? "connected" : "lost";
  let nextId = 1;
  let lastSeq = 0;                  // the last event delivered to the page's handlers
  const stash = new Map();          // synchronous replies that came while another was awaited
  const handledCalls = new Set();   // calls into the page that have run
  const pendingAsync = new Map();   // id -> {resolve, reject}
  const waitingForSocket = [];
  let socket = null;

  function setLost() {
    if (state === "lost") return;
    state = "lost";
    for (const pending of pendingAsync.values()) pending.reject(lostError());
    pendingAsync.clear();
    const event = new Event("statechange");
    agentdesk.dispatchEvent(event);
    if (typeof agentdesk.onstatechange === "function") {
      try {
        agentdesk.onstatechange(event);
      } catch (failure) {
        report(failure);
      }
    }
  }

  function post(body) {
    if (state === "lost") throw lostError();
    const request = new XHR();
    try {
      request.open("POST", "http://127.0.0.1:" + config.port + "/call", false);
      request.setRequestHeader("Content-Type", "application/json");
      request.setRequestHeader("X-Agentdesk-Token", config.token);
      request.setRequestHeader("X-Agentdesk-Document", documentId);
      request.setRequestHeader("X-Agentdesk-Seen", String(lastSeq));
      request.send(body);
    } catch (failure) {
      setLost();
      throw lostError();
    }
    let answer = null;
    try {
      answer = parse(request.responseText);
    } catch (failure) {
      answer = null;
    }
    if (request.status === 200 && answer) return answer;
    if (request.status === 0 || request.status === 410) setLost();
    const error = answer && answer.error;
    throw new AgentdeskError(error ? error.code : E_FAIL,
                             error ? error.message : "the bridge answered " + request.status);
  }

  // Sends a request and returns its reply. Whatever the host sends first is served first: the
  // events raised before the reply reach their handlers (after the handler making the call, if
  // one is), and calls into the page run and are answered, each with a further POST.
  function syncRequest(message) {
    const id = nextId++;
    message.id = id;
    let body = stringify(message);
    for (;;) {
      const answer = post(body);
      deliverEvents(answer.events);
      if (answer.incoming) {
        const reply = runIncoming(answer.incoming);
        if (stash.has(id)) {
          // Our reply came while the call ran (the host stopped waiting for it).
          if (!reply.next) sendOverSocket(stringify(reply));
          return takeStashed(id);
        }
        body = stringify(reply);
        continue;
      }
      if (answer.reply && answer.reply.id === id) return answer.reply;
      if (answer.reply) stash.set(answer.reply.id, answer.reply);
      if (stash.has(id)) return takeStashed(id);
      body = '{"next":true}';
    }
  }

  function takeStashed(id) {
    const reply = stash.get(id);
    stash.delete(id);
    return reply;
  }

  // The document's session on the host lives as long as this WebSocket, opened as the SDK installs.
  // Chromium now and then fails a WebSocket that a new frame's document opens at once, before it
  // has sent anything: one that never opened is tried again a few times, for some seconds, before
  // the document counts as lost. One that opened and closed is the host letting the document go.
  const SOCKET_RETRY_DELAYS = [50, 250, 1000, 2000, 4000];
  let socketRetries = 0;

  function openSocket() {
    if (socket || state === "lost") return;
    const attempt = new Socket("ws://127.0.0.1:" + config.port + "/session?document=" + documentId,
                               ["agentdesk", "agentdesk.token." + config.token]);
    let opened = false;
    socket = attempt;
    attempt.onopen = () => {
      opened = true;
      for (const text of waitingForSocket.splice(0)) attempt.send(text);
    };
    attempt.onmessage = (message) => {
      let value;
      try {
        value = parse(message.data);
      } catch (failure) {
        return;
      }
      if (typeof value.seq === "number") return deliverEvent(value);
      if (typeof value.incoming === "number") {
        const reply = runIncoming(value);
        if (!reply.next) sendOverSocket(stringify(reply));
        return;
      }
      const pending = pendingAsync.get(value.id);
      if (!pending) return;
      pendingAsync.delete(value.id);
      pending.resolve(value);
    };
    attempt.onclose = () => {
      if (socket !== attempt) return;
      if (!opened && socketRetries < SOCKET_RETRY_DELAYS.length) {
        socket = null;
        later(openSocket, SOCKET_RETRY_DELAYS[socketRetries++]);
        return;
      }
      setLost();
    };
  }

  function sendOverSocket(text) {
    if (socket && socket.readyState === Socket.OPEN) socket.send(text);
    else if (state !== "lost") waitingForSocket.push(text);
  }

  function asyncRequest(message) {
    return new Promise((resolve, reject) => {
      if (state === "lost") return reject(lostError());
      const id = nextId++;
      message.id = id;
      pendingAsync.set(id, {resolve, reject});
      sendOverSocket(stringify(message));
    });
  }

  // ---- Values --------------------------------------------------------------------------------

  const bindingOf = new WeakMap();          // element or proxy -> Binding
  const bindings = new Map();               // object number -> Binding
  const pageNumbers = new WeakMap();        // page object -> its number
  const pageObjects = new Map();            // number -> page object
  let nextPageNumber = 1;

  function encode(value) {
    if (value === undefined) return {missing: true};
    if (value === null) return null;
    switch (typeof value) {
      case "string":
      case "boolean":
        return value;
      case "number":
        return Number.isFinite(value) ? value : null;
      case "bigint":
        return Number(value);
      case "object":
      case "function": {
        const binding = bindingOf.get(value);
        if (binding) return {object: binding.id};
        let number = pageNumbers.get(value);
        if (!number) {
          number = nextPageNumber++;
          pageNumbers.set(value, number);
          pageObjects.set(number, value);
        }
        return {pageObject: number};
      }
      default:
        return null;
    }
  }

  // Arguments left out at the end are not sent: the component sees them missing.
  function encodeArgs(args) {
    let count = args.length;
    while (count > 0 && args[count - 1] === undefined) --count;
    const encoded = [];
    for (let i = 0; i < count; ++i) encoded.push(encode(args[i]));
    return encoded;
  }

  function decode(value, legacy) {
    if (value === null || typeof value !== "object") return value;
    if (typeof value.pageObject === "number") return pageObjects.get(value.pageObject);
    if (typeof value.object === "number") {
      const binding = bindingFor(value.object);
      return legacy ? binding.legacyView() : binding.modernView();
    }
    return value;
  }

  // ---- Objects -------------------------------------------------------------------------------

  const tables = new Map();  // interface name -> member table

  // The members of an object as its table lists them: name (lower case) -> {name, call, get,
  // put, putref}.
  function tableOf(info) {
    const key = info.interface || info.class || "";
    if (key && tables.has(key)) return tables.get(key);
    const table = {members: new Map(), events: new Set(), dynamic: !info.members};
    for (const member of info.members || []) {
      const lower = member.name.toLowerCase();
      const entry = table.members.get(lower) || {name: member.name};
      entry[member.kind === "method" ? "call" : member.kind] = member;
      table.members.set(lower, entry);
    }
    for (const event of (info.events && info.events.members) || [])
      table.events.add(event.name.toLowerCase());
    if (key) tables.set(key, table);
    return table;
  }

  function isMethod(entry) {
    return Boolean(entry.call || (entry.get && entry.get.params.length));
  }

  class Binding {
    constructor(id) {
      this.id = id;
      this.table = null;
      this.advised = false;
      this.released = false;
      this.element = null;
      this.legacy = null;
      this.modern = null;
      this.attached = new Map();  // event (lower case) -> handlers given to attachEvent
      this.listeners = new Map(); // event (lower case) -> handlers given to on()
    }

    // The member table, asked for once per interface (synchronously: a legacy page needs it at
    // once), and the events connected.
    ensureTable() {
      if (this.table) return this.table;
      const reply = syncRequest({op: "members", object: this.id});
      this.table = reply.error ? {members: new Map(), events: new Set()} : tableOf(reply.ok);
      if (this.table.events.size && !this.advised) {
        this.advised = true;
        syncRequest({op: "advise", object: this.id});
      }
      return this.table;
    }

    legacyView() {
      if (this.element) return this.element;
      if (!this.legacy) this.legacy = makeLegacyProxy(this);
      return this.legacy;
    }

    modernView() {
      if (!this.modern) this.modern = makeModernProxy(this);
      return this.modern;
    }

    // A member of the table, synchronously; a method without a result answers undefined.
    syncInvoke(op, entry, args, value) {
      if (this.released) throw new AgentdeskError(RPC_E_DISCONNECTED, "the object was released");
      const message = {op, object: this.id, name: entry.name};
      if (args.length) message.args = encodeArgs(args);
      if (op === "put" || op === "putref") message.value = encode(value);
      const reply = syncRequest(message);
      if (reply.error) throw scriptError(reply.error, false);
      const member = entry[op];
      return member && member.result === "void" ? undefined : decode(reply.ok, true);
    }

    asyncInvoke(op, name, args, value) {
      if (this.released)
        return Promise.reject(new AgentdeskError(RPC_E_DISCONNECTED, "the object was released"));
      const message = {op, object: this.id, name};
      if (args.length) message.args = encodeArgs(args);
      if (op === "put" || op === "putref") message.value = encode(value);
      return asyncRequest(message).then((reply) => {
        if (reply.error) throw new AgentdeskError(reply.error.code, reply.error.message);
        return decode(reply.ok, false);
      });
    }

    dispatch(name, args) {
      const lower = name.toLowerCase();
      const handlers = [];
      if (this.element) handlers.push(...scriptHandlers(this.element, lower));
      handlers.push(...(this.attached.get(lower) || []), ...(this.listeners.get(lower) || []));
      for (const handler of handlers) {
        const values = args.map((arg) => decode(arg, handler.legacy));
        try {
          apply(handler.fn, handler.self, values);
        } catch (failure) {
          report(failure);
        }
      }
    }

    release() {
      if (this.released) return;
      this.released = true;
      bindings.delete(this.id);
    }
  }

  function bindingFor(id) {
    let binding = bindings.get(id);
    if (!binding) {
      binding = new Binding(id);
      bindings.set(id, binding);
    }
    return binding;
  }

  // A script object of a legacy page: members looked up without regard to case, as automation
  // does, and served synchronously.
  function makeLegacyProxy(binding) {
    binding.ensureTable();
    const extras = legacyEventMethods(binding, null);
    // An object without a member table (a window of an embedded page) is reached by name, and
    // calling it calls its value.
    const dynamic = binding.table.dynamic;
    const proxy = new Proxy(dynamic ? function () {} : Object.create(null), {
      get(target, property) {
        if (typeof property !== "string") return undefined;
        if (Object.prototype.hasOwnProperty.call(extras, property)) return extras[property];
        const entry = binding.table.members.get(property.toLowerCase());
        if (!entry && dynamic && property !== "then")
          return binding.syncInvoke("get", {name: property}, []);
        if (!entry) return undefined;
        if (isMethod(entry)) {
          const op = entry.call ? "call" : "get";
          return (...args) => binding.syncInvoke(op, entry, args);
        }
        return binding.syncInvoke("get", entry, []);
      },
      set(target, property, value) {
        const entry = typeof property === "string" &&
                      binding.table.members.get(property.toLowerCase());
        if (!entry && dynamic && typeof property === "string") {
          binding.syncInvoke("put", {name: property}, [], value);
          return true;
        }
        if (!entry || !(entry.put || entry.putref)) {
          throw scriptError({code: DISP_E_MEMBERNOTFOUND, message: ""}, false);
        }
        const op = entry.put && !(entry.putref && value && typeof value === "object")
                       ? "put" : "putref";
        binding.syncInvoke(op, entry, [], value);
        return true;
      },
      apply(target, self, args) {
        return binding.syncInvoke("call", {name: ""}, args);
      },
      has(target, property) {
        return typeof property === "string" &&
               (binding.table.members.has(property.toLowerCase()) ||
                Object.prototype.hasOwnProperty.call(extras, property));
      },
    });
    bindingOf.set(proxy, binding);
    return proxy;
  }

  function legacyEventMethods(binding, element) {
    return {
      attachEvent(name, handler) {
        const lower = String(name).toLowerCase();
        if (element && !binding.table.events.has(lower) && lower.startsWith("on")) {
          element.addEventListener(lower.slice(2), handler);
          return true;
        }
        const list = binding.attached.get(lower) || [];
        list.push({fn: handler, self: element || undefined, legacy: true});
        binding.attached.set(lower, list);
        return true;
      },
      detachEvent(name, handler) {
        const lower = String(name).toLowerCase();
        if (element && !binding.table.events.has(lower) && lower.startsWith("on"))
          return element.removeEventListener(lower.slice(2), handler);
        const list = binding.attached.get(lower) || [];
        const at = list.findIndex((entry) => entry.fn === handler);
        if (at >= 0) list.splice(at, 1);
      },
    };
  }

  function isThenable(value) {
    return value !== null && (typeof value === "object" || typeof value === "function") &&
           !bindingOf.has(value) && typeof value.then === "function";
  }

  // An object of a modern page: every member an async method or an awaitable property.
  function makeModernProxy(binding) {
    const api = {
      on(name, handler) {
        if (typeof handler !== "function") throw new TypeError("a handler is a function");
        const lower = String(name).toLowerCase();
        const list = binding.listeners.get(lower) || [];
        const entry = {fn: handler, self: undefined, legacy: false};
        list.push(entry);
        binding.listeners.set(lower, list);
        if (!binding.advised) {
          binding.advised = true;
          asyncRequest({op: "advise", object: binding.id}).catch(() => {});
        }
        return () => {
          const at = list.indexOf(entry);
          if (at >= 0) list.splice(at, 1);
        };
      },
      release() {
        if (binding.released) return Promise.resolve();
        const released = asyncRequest({op: "release", object: binding.id});
        binding.release();
        return released.then((reply) => {
          if (reply.error) throw new AgentdeskError(reply.error.code, reply.error.message);
        });
      },
      get(name) {
        return binding.asyncInvoke("get", String(name), []);
      },
      set(name, value) {
        return binding.asyncInvoke("put", String(name), [], value);
      },
    };
    // Called, a member is a method; awaited, it is a property read. Nothing is sent before.
    const member = (name) => {
      const invoke = (...args) => binding.asyncInvoke("call", name, args);
      invoke.then = (resolve, reject) =>
          binding.asyncInvoke("get", name, []).then(resolve, reject);
      return invoke;
    };
    const proxy = new Proxy(Object.create(null), {
      get(target, property) {
        if (typeof property !== "string" || property === "then") return undefined;
        if (Object.prototype.hasOwnProperty.call(api, property)) return api[property];
        return member(property);
      },
      // Assigned a thenable (another object's property read), the property takes what it
      // settles to; anything else is sent at once, in order with the calls around it.
      set(target, property, value) {
        if (typeof property !== "string") return false;
        const put = (settled) => binding.asyncInvoke("put", property, [], settled).catch(report);
        if (isThenable(value)) value.then(put, report);
        else put(value);
        return true;
      },
    });
    bindingOf.set(proxy, binding);
    return proxy;
  }

  // ---- Events --------------------------------------------------------------------------------

  function deliverEvents(events) {
    if (events) for (const event of events) deliverEvent(event);
  }

  // Each event once, in the host's order, whichever way it came first. A handler runs to its end
  // before the next one starts: events that come with the answer of a call a handler makes wait
  // for that handler, as they would for a page's script in the original browser.
  const undelivered = [];
  let dispatching = false;

  function deliverEvent(event) {
    if (event.seq <= lastSeq) return;
    lastSeq = event.seq;
    undelivered.push(event);
    if (dispatching) return;
    dispatching = true;
    try {
      while (undelivered.length) {
        const next = undelivered.shift();
        const binding = bindings.get(next.object);
        if (binding && !binding.released) binding.dispatch(next.event, next.args || []);
      }
    } finally {
      dispatching = false;
    }
  }

  // <script for="id" event="Name(a, b)"> blocks, compiled once each with the named parameters
  // (the browser itself runs none of them).
  let scriptGeneration = 0;
  const compiled = new WeakMap();
  const handlerCache = new Map();

  function scriptHandlers(element, lowerEvent) {
    const key = (element.id || element.getAttribute("name") || "").toLowerCase();
    if (!key) return [];
    const cacheKey = key + "\n" + lowerEvent;
    const cached = handlerCache.get(cacheKey);
    if (cached && cached.generation === scriptGeneration) return cached.handlers;
    const handlers = [];
    for (const script of document.querySelectorAll("script[for][event]")) {
      if (script.htmlFor.trim().toLowerCase() !== key) continue;
      const handler = compileScript(script);
      if (handler && handler.event === lowerEvent)
        handlers.push({fn: handler.fn, self: element, legacy: true});
    }
    handlerCache.set(cacheKey, {generation: scriptGeneration, handlers});
    return handlers;
  }

  const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

  function compileScript(script) {
    if (compiled.has(script)) return compiled.get(script);
    let handler = null;
    const declared = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*;?\s*$/.exec(script.event || "");
    if (declared) {
      const params = declared[2] ? declared[2].split(",").map((name) => name.trim()).filter(Boolean)
                             : [];
      if (params.every((name) => IDENTIFIER.test(name))) {
        try {
          handler = {event: declared[1].toLowerCase(), fn: new Function(...params, script.text)};
        } catch (failure) {
          report(failure);
        }
      }
    }
    compiled.set(script, handler);
    return handler;
  }

  // ---- Calls from components into the page ---------------------------------------------------

  function runIncoming(call) {
    if (handledCalls.has(call.incoming)) return {next: true};
    handledCalls.add(call.incoming);
    if (handledCalls.size > 1024) handledCalls.delete(handledCalls.values().next().value);
    try {
      const value = call.dialog ? runDialog(call) : call.frame ? runFrame(call) : runPageObject(call);
      const answer = {answer: call.incoming};
      if (value !== undefined) answer.ok = encode(value);
      return answer;
    } catch (failure) {
      const code = failure && typeof failure.number === "number" ? failure.number | 0 : E_FAIL;
      return {answer: call.incoming,
              error: {code, message: String((failure && failure.message) || failure)}};
    }
  }

  function runPageObject(call) {
    const target = pageObjects.get(call.pageObject);
    if (target === undefined) throw new AgentdeskError(DISP_E_MEMBERNOTFOUND, "no such object");
    const args = (call.args || []).map((arg) => decode(arg, true));
    const name = call.name;
    if (call.kind === "call") {
      if (name === "") return apply(target, undefined, args);
      const member = target[name];
      if (typeof member === "function") return apply(member, target, args);
      if (member !== undefined && args.length === 0) return member;
      throw new AgentdeskError(DISP_E_MEMBERNOTFOUND, "the page object has no method " + name);
    }
    if (call.kind === "get") return name === "" ? target : target[name];
    target[name] = args[args.length - 1];
    return undefined;
  }

  // A control's embedded browser: an iframe over its element (twips already in CSS pixels), shown
  // at its first address. The element's size is the control's extent from then on.
  const controlFrames = new Map();  // name -> iframe
  function runFrame(call) {
    let frame = controlFrames.get(call.name);
    if (call.frame === "remove") {
      if (frame) frame.remove();
      controlFrames.delete(call.name);
      return true;
    }
    if (call.frame !== "place") throw new AgentdeskError(E_FAIL, "unknown frame call");
    const binding = bindings.get(call.object);
    const element = binding && binding.element;
    if (!frame) {
      if (!call.url) return false;
      frame = document.createElement("iframe");
      frame.name = call.name;
      frame.style.cssText = "position:absolute;border:0;margin:0;padding:0;";
      const host = element || document.body;
      const style = getComputedStyle(host);
      if (style.position === "static") host.style.position = "relative";
      if (style.display === "inline") host.style.display = "inline-block";
      controlFrames.set(call.name, frame);
      host.appendChild(frame);
      if (element && typeof ResizeObserver === "function") {
        let last = "";
        new ResizeObserver(() => {
          if (binding.released || !element.isConnected) return;
          const width = Math.round(element.clientWidth * 15);
          const height = Math.round(element.clientHeight * 15);
          if (last === width + "x" + height) return;
          last = width + "x" + height;
          asyncRequest({op: "extent", object: call.object, width, height}).catch(() => {});
        }).observe(element);
      }
    }
    const [left, top, width, height] = call.rect;
    Object.assign(frame.style, {left: left + "px", top: top + "px", width: width + "px",
                                height: height + "px"});
    if (call.url) frame.src = call.url;
    return true;
  }

  // A control's message box: a modal dialog of the page, answered by the agent. The result is
  // the button pressed (IDOK 1, IDCANCEL 2, IDABORT 3, IDRETRY 4, IDYES 6, IDNO 7).
  function runDialog(call) {
    if (call.dialog !== "MessageBox") throw new AgentdeskError(E_FAIL, "unknown dialog");
    if (typeof agentdesk.onmessagebox === "function") {
      const chosen = agentdesk.onmessagebox({text: call.text, caption: call.caption,
                                             style: call.style});
      if (typeof chosen === "number") return chosen;
    }
    const text = call.caption ? call.caption + "\n\n" + call.text : call.text;
    switch (call.style & 0xF) {
      case 1: return window.confirm(text) ? 1 : 2;   // OK, Cancel
      case 2: return window.confirm(text) ? 4 : 3;   // Abort, Retry, Ignore
      case 3:                                         // Yes, No, Cancel
      case 4: return window.confirm(text) ? 6 : 7;   // Yes, No
      case 5: return window.confirm(text) ? 4 : 2;   // Retry, Cancel
      default:
        window.alert(text);
        return 1;
    }
  }

  // ---- Legacy pages: object elements and ActiveXObject ---------------------------------------

  const pendingElements = new Set();
  const CLASSID = /^\s*clsid:\s*\{?([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\}?\s*$/;

  // The parser has gone past an element (so it has all its children) once anything follows it.
  function parsedPast(element) {
    if (document.readyState !== "loading") return true;
    for (let node = element; node; node = node.parentNode)
      if (node.nextSibling) return true;
    return false;
  }

  function scan(node) {
    if (node.nodeType !== 1) return;
    if (node.localName === "object" && node.hasAttribute("classid")) pendingElements.add(node);
    if (node.localName === "script" && node.hasAttribute("for")) ++scriptGeneration;
    if (node.firstElementChild) {
      for (const element of node.querySelectorAll("object[classid]")) pendingElements.add(element);
      if (node.querySelector("script[for]")) ++scriptGeneration;
    }
  }

  function forget(node) {
    if (node.nodeType !== 1) return;
    const removed = node.localName === "object" ? [node] : [];
    if (node.firstElementChild) removed.push(...node.querySelectorAll("object[classid]"));
    for (const element of removed) {
      pendingElements.delete(element);
      const binding = bindingOf.get(element);
      // An element taken out of the document lets its control go, as the original did.
      if (binding && !element.isConnected && !binding.released) {
        binding.release();
        asyncRequest({op: "release", object: binding.id}).catch(() => {});
      }
    }
  }

  function activatePending(all) {
    for (const element of [...pendingElements]) {
      if (!all && !parsedPast(element)) continue;
      pendingElements.delete(element);
      if (element.isConnected) activate(element);
    }
  }

  function activate(element) {
    if (bindingOf.has(element) || state === "lost") return;
    const match = CLASSID.exec(element.getAttribute("classid") || "");
    if (!match) return;
    const message = {op: "create", class: "{" + match[1].toUpperCase() + "}"};
    const params = {};
    let any = false;
    for (const param of element.querySelectorAll(":scope > param")) {
      if (!param.name) continue;
      params[param.name] = param.value || "";
      any = true;
    }
    // The element's size in pixels as the control's extent (HIMETRIC), unless a param gives it.
    for (const [attribute, name] of [["width", "_ExtentX"], ["height", "_ExtentY"]]) {
      const pixels = /^\s*(\d+)\s*(px)?\s*$/.exec(element.getAttribute(attribute) || "");
      if (pixels && !(name in params)) {
        params[name] = String(Math.round(Number(pixels[1]) * 2540 / 96));
        any = true;
      }
    }
    if (any) message.params = params;
    let reply;
    try {
      reply = syncRequest(message);
    } catch (failure) {
      return report(failure);
    }
    if (reply.error) return report(scriptError(reply.error, true));
    const binding = bindingFor(reply.ok.object);
    binding.element = element;
    bindingOf.set(element, binding);
    try {
      binding.ensureTable();
    } catch (failure) {
      return report(failure);
    }
    decorate(element, binding);
  }

  // The control's members on the element itself, so that the element and the window's named
  // property (Corvane1) both reach them.
  function decorate(element, binding) {
    for (const entry of binding.table.members.values()) {
      if (isMethod(entry)) {
        const op = entry.call ? "call" : "get";
        Object.defineProperty(element, entry.name, {
          configurable: true,
          value: (...args) => binding.syncInvoke(op, entry, args),
        });
      } else {
        Object.defineProperty(element, entry.name, {
          configurable: true,
          get: () => binding.syncInvoke("get", entry, []),
          set: (value) => {
            const op = entry.put && !(entry.putref && value && typeof value === "object")
                           ? "put" : "putref";
            binding.syncInvoke(op, entry, [], value);
          },
        });
      }
    }
    const events = legacyEventMethods(binding, element);
    for (const name of Object.keys(events))
      Object.defineProperty(element, name, {configurable: true, value: events[name]});
  }

  function ActiveXObject(name) {
    if (!new.target) throw new TypeError("ActiveXObject is a constructor");
    const reply = syncRequest({op: "create", class: String(name), embed: false});
    if (reply.error) throw scriptError(reply.error, true);
    return bindingFor(reply.ok.object).legacyView();
  }

  // ---- agentdesk -----------------------------------------------------------------------------

  class Agentdesk extends EventTarget {
    get state() {
      return state;
    }
    get AgentdeskError() {
      return AgentdeskError;
    }
    // An object by ProgID, version-independent ProgID or {CLSID}; controls are embedded as an
    // object element would embed them.
    async create(name) {
      const reply = await asyncRequest({op: "create", class: String(name)});
      if (reply.error) throw new AgentdeskError(reply.error.code, reply.error.message);
      return bindingFor(reply.ok.object).modernView();
    }
  }

  const agentdesk = new Agentdesk();
  agentdesk.onstatechange = null;
  agentdesk.onmessagebox = null;
  Object.defineProperty(window, "agentdesk", {value: agentdesk, enumerable: false});
  Object.defineProperty(window, "AgentdeskError", {value: AgentdeskError, writable: true,
                                                   configurable: true});
  if (!config) return;

  Object.defineProperty(window, "ActiveXObject", {value: ActiveXObject, writable: true,
                                                  configurable: true});
  openSocket();
  // Mutation records are delivered before the parser runs the next script, so an inline script
  // right after an object element finds its control live.
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) scan(node);
      for (const node of record.removedNodes) forget(node);
    }
    activatePending(false);
  }).observe(document, {childList: true, subtree: true});
  document.addEventListener("DOMContentLoaded", () => activatePending(true));
})(typeof agentdeskBootstrap === "object" ? agentdeskBootstrap : null);
