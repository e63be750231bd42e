(function () {
  // Runs in the bridge's own script world, injected into the top frame only: the message
  // handler exists in no other world, so no other frame's script can post to it.
  var channel = window.webkit.messageHandlers.quonIpc;
  // The program answers later by calling quonIpcAnswer in this world. Each document has its own
  // token, so an answer to a request of an earlier document of this frame finds no request here.
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var token = Array.prototype.map
    .call(bytes, function (b) {
      return (b + 256).toString(16).slice(1);
    })
    .join('');
  function answer(id, text) {
    window.dispatchEvent(new CustomEvent('quon-ipc-answer', { detail: id + ':' + text }));
  }
  // "{token}.{request id}" and "1" or "0" with one JSON value.
  window.quonIpcAnswer = function (reference, text) {
    var dot = reference.indexOf('.');
    if (dot < 0 || reference.slice(0, dot) !== token) return;
    answer(reference.slice(dot + 1), text);
  };
  window.addEventListener('quon-ipc-request', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var separator = detail.indexOf(':');
    if (separator < 0) return;
    try {
      channel.postMessage(token + '.' + detail);
    } catch (error) {
      answer(detail.slice(0, separator), '0' + JSON.stringify(String(error)));
    }
  });
})();
