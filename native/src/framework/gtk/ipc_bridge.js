(function () {
  if (window.__QUON__) return;
  // The native channel is reachable only from a script world of its own in the top frame
  // (ipc_channel.js). Requests and answers cross to it as events on this window, which the
  // scripts of other frames cannot reach.
  var REQUEST_EVENT = 'quon-ipc-request';
  var ANSWER_EVENT = 'quon-ipc-answer';
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = window.CustomEvent;
  var callbacks = new Map();
  var nextCallback = 1;
  var pending = new Map();
  var nextRequest = 1;

  function registerCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function deliver(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(value);
  }

  // "{request id}:" then "1" or "0" (success or error) and one JSON value.
  window.addEventListener(ANSWER_EVENT, function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var separator = detail.indexOf(':');
    var id = Number(detail.slice(0, separator));
    var request = pending.get(id);
    if (!request) return;
    pending.delete(id);
    var answer = detail.slice(separator + 1);
    var value;
    try {
      value = JSON.parse(answer.slice(1));
    } catch (error) {
      request.reject(error);
      return;
    }
    if (answer.charAt(0) === '1') request.resolve(value);
    else request.reject(value);
  });

  function post(message) {
    return new Promise(function (resolve, reject) {
      var id = nextRequest++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(window, new Custom(REQUEST_EVENT, { detail: id + ':' + message }));
    });
  }

  function invoke(command, args) {
    if (args === undefined) args = {};
    var message;
    try {
      message = args instanceof Uint8Array
        ? JSON.stringify({ cmd: command, bytes: Array.from(args) })
        : JSON.stringify({ cmd: command, args: args });
    } catch (error) {
      return Promise.reject(error);
    }
    return post(message);
  }

  // A line for the program's start-up trace; dropped unless the trace is on.
  function trace(line) {
    return post(JSON.stringify({ trace: String(line) }));
  }

  var bridge = {
    invoke: invoke,
    registerCallback: registerCallback,
    unregisterCallback: unregisterCallback,
    trace: trace
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__QUON__', { value: Object.freeze(bridge), enumerable: false });
})();
