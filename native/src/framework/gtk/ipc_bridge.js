(function () {
  if (window.__QUON__) return;
  var channel = window.webkit.messageHandlers.quonIpc;
  var callbacks = new Map();
  var nextCallback = 1;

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
    // The answer is "1" or "0" (success or error) followed by one JSON value.
    return channel.postMessage(message).then(function (answer) {
      var value = JSON.parse(answer.slice(1));
      if (answer.charAt(0) === '1') return value;
      throw value;
    });
  }

  var bridge = {
    invoke: invoke,
    registerCallback: registerCallback,
    unregisterCallback: unregisterCallback
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, '__QUON__', { value: Object.freeze(bridge), enumerable: false });
})();
