// A STAND-IN for the WebView2 runtime's `window.chrome.webview`, which exists only inside the
// Windows web view; this machine has no WebView2 runtime. It plays the runtime's part at that
// seam and nothing more: a message the page posts goes to the real host core (the devhost's
// /bridge, marked with an X-Zefko-Stand-In header), and the host's answers and events come back
// as message events carrying {id, answer} and {event, payload}, the form the Windows host posts.
//
// Injected before the page's own script, with its settings in window.__standInSettings:
//   reverseAnswers  hold answers for a moment and hand them back newest first
//   noise           also post messages that are not the page's (foreign ids, text, null)
//   webkitHandler   also offer a WebKit message handler, which forwards the same way
// What it saw is kept in window.__standInLog for the test to read.
(() => {
  const settings = window.__standInSettings ?? {};
  const token = new URLSearchParams(location.search).get("token") ?? "";
  const log = { posted: [], webkitPosted: 0, reversedBatches: 0, events: 0 };
  window.__standInLog = log;

  async function forward(text) {
    const res = await fetch("/bridge", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Zefko-Token": token, "X-Zefko-Stand-In": "1" },
      body: text,
    });
    return res.text();
  }

  const channel = new EventTarget();
  const deliver = (data) => channel.dispatchEvent(new MessageEvent("message", { data }));

  let held = [];
  function answer(message) {
    if (settings.noise) {
      deliver("not a message of ours");
      deliver(null);
      deliver({ id: 1e9, answer: { ok: true, value: "foreign" } });
      deliver({ id: String(message.id), answer: { ok: true, value: "foreign" } });
    }
    if (!settings.reverseAnswers) return deliver(message);
    held.push(message);
    if (held.length > 1) return;
    setTimeout(() => {
      const batch = held.reverse();
      held = [];
      if (batch.length > 1) log.reversedBatches += 1;
      for (const m of batch) deliver(m);
    }, 30);
  }

  window.chrome = window.chrome ?? {};
  window.chrome.webview = {
    postMessage(message) {
      // The page posts JSON text; the runtime hands the host exactly that string.
      if (typeof message !== "string") throw new TypeError("the stand-in expects JSON text");
      const call = JSON.parse(message);
      log.posted.push(call);
      forward(JSON.stringify({ op: call.op, args: call.args })).then((text) =>
        answer({ id: call.id, answer: JSON.parse(text) }),
      );
    },
    addEventListener: (type, listener) => channel.addEventListener(type, listener),
    removeEventListener: (type, listener) => channel.removeEventListener(type, listener),
  };

  const events = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  events.onmessage = (msg) => {
    log.events += 1;
    deliver(JSON.parse(msg.data));
  };

  if (settings.webkitHandler) {
    window.webkit = {
      messageHandlers: {
        bridge: {
          postMessage(text) {
            log.webkitPosted += 1;
            return forward(text);
          },
        },
      },
    };
  }
})();
