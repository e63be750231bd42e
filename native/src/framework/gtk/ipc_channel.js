(function () {
  // Runs in the bridge's own script world, injected into the top frame only: the message
  // handler exists in no other world, so no other frame's script can post to it.
  var channel = window.webkit.messageHandlers.quonIpc;
  window.addEventListener('quon-ipc-request', function (event) {
    var detail = event.detail;
    if (typeof detail !== 'string') return;
    var separator = detail.indexOf(':');
    if (separator < 0) return;
    var id = detail.slice(0, separator);
    function answer(text) {
      window.dispatchEvent(new CustomEvent('quon-ipc-answer', { detail: id + ':' + text }));
    }
    channel.postMessage(detail.slice(separator + 1)).then(answer, function (error) {
      answer('0' + JSON.stringify(String(error)));
    });
  });
})();
