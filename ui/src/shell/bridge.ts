// The only code that knows how the host is reached. Three transports speak one protocol: the
// Linux web view's script message handler (with reply), the Windows web view's message channel
// (answers matched to calls by id) and the devhost's loopback HTTP.

export interface BridgeAnswerError {
  code: string;
  message: string;
}

type Answer = { ok: true; value: unknown } | { ok: false; error: BridgeAnswerError };

interface HostEvent {
  event: string;
  payload: unknown;
}

/** A refused or failed host call; `message` is the host's own text. */
export class BridgeError extends Error {
  readonly code: string;
  constructor(error: BridgeAnswerError) {
    super(error.message);
    this.name = "BridgeError";
    this.code = error.code;
  }
}

interface NativeHandler {
  postMessage(text: string): Promise<unknown>;
}

/** The Windows web view's message channel as the page sees it (`window.chrome.webview`). */
interface WebViewChannel {
  postMessage(message: unknown): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
}

interface HostCall {
  op: string;
  args: Record<string, unknown>;
}

interface Transport {
  /** The host's answer: its JSON text, or the object the channel already parsed. */
  send(call: HostCall): Promise<unknown>;
  /** Starts delivering host events; called once, when the first listener is added. */
  subscribe(deliver: (event: HostEvent) => void): void;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();
let transport: Transport | undefined;
let subscribed = false;

function deliver(event: HostEvent): void {
  for (const listener of [...(listeners.get(event.event) ?? [])]) listener(event.payload);
}

function nativeHandler(): NativeHandler | undefined {
  const w = globalThis as { webkit?: { messageHandlers?: { bridge?: NativeHandler } } };
  return w.webkit?.messageHandlers?.bridge;
}

function webViewChannel(): WebViewChannel | undefined {
  const w = globalThis as { chrome?: { webview?: WebViewChannel } };
  return w.chrome?.webview;
}

// The host may also push events by calling window.__zefko.dispatch(event).
function exposeDispatch(fn: (event: HostEvent) => void): void {
  (globalThis as { __zefko?: { dispatch: (e: HostEvent) => void } }).__zefko = { dispatch: fn };
}

function nativeTransport(handler: NativeHandler): Transport {
  return {
    async send(call) {
      return String(await handler.postMessage(JSON.stringify(call)));
    },
    subscribe: exposeDispatch,
  };
}

// One channel carries both directions and everything the host posts: answers come back as
// {id, answer} in whatever order the host finishes them (a dialog answers late), events as
// {event, payload}. Anything else on the channel is not ours and is left alone.
function webViewTransport(channel: WebViewChannel): Transport {
  const pending = new Map<number, (answer: unknown) => void>();
  let nextId = 1;
  let onEvent: ((event: HostEvent) => void) | undefined;
  channel.addEventListener("message", (event) => {
    let data = event.data;
    if (typeof data === "string") {
      try {
        data = JSON.parse(data);
      } catch {
        return;
      }
    }
    if (typeof data !== "object" || data === null) return;
    const message = data as { id?: unknown; answer?: unknown; event?: unknown; payload?: unknown };
    if (typeof message.id === "number") {
      const settle = pending.get(message.id);
      if (!settle) return;
      pending.delete(message.id);
      settle(message.answer);
    } else if (typeof message.event === "string") {
      onEvent?.({ event: message.event, payload: message.payload });
    }
  });
  return {
    send(call) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, resolve);
        try {
          channel.postMessage(JSON.stringify({ id, ...call }));
        } catch (error) {
          pending.delete(id);
          reject(error);
        }
      });
    },
    subscribe(fn) {
      onEvent = fn;
      exposeDispatch(fn);
    },
  };
}

function devhostTransport(origin: string, token: string): Transport {
  return {
    async send(call) {
      const res = await fetch(`${origin}/bridge`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zefko-Token": token },
        body: JSON.stringify(call),
      });
      return res.text();
    },
    subscribe(fn) {
      if (typeof EventSource === "undefined") return;
      const source = new EventSource(`${origin}/events?token=${encodeURIComponent(token)}`);
      source.onmessage = (msg) => fn(JSON.parse(msg.data) as HostEvent);
    },
  };
}

/** Points the client at a devhost explicitly (tests running outside a page). */
export function useDevhost(origin: string, token: string): void {
  transport = devhostTransport(origin, token);
  subscribed = false;
}

// The transport follows from what the page finds: the WebKit handler, the WebView2 channel,
// else the devhost that served it.
function currentTransport(): Transport {
  if (transport) return transport;
  const handler = nativeHandler();
  const channel = webViewChannel();
  if (handler) {
    transport = nativeTransport(handler);
  } else if (channel) {
    transport = webViewTransport(channel);
  } else {
    const token = new URLSearchParams(globalThis.location?.search ?? "").get("token") ?? "";
    transport = devhostTransport(globalThis.location?.origin ?? "", token);
  }
  return transport;
}

function readAnswer(op: string, raw: unknown): Answer {
  let answer: unknown;
  try {
    answer = typeof raw === "string" ? JSON.parse(raw) : raw;
  } catch {
    answer = undefined;
  }
  if (typeof answer !== "object" || answer === null || typeof (answer as { ok?: unknown }).ok !== "boolean") {
    throw new BridgeError({ code: "failed", message: `${op}: unreadable answer from the host` });
  }
  return answer as Answer;
}

/** Calls one host operation; resolves with its value or rejects with a BridgeError. */
export async function call<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = readAnswer(op, await currentTransport().send({ op, args }));
  if (!answer.ok) throw new BridgeError(answer.error);
  return answer.value as T;
}

/** Calls a named host command. */
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>("invoke", { cmd, args });
}

/** Listens for a host event for as long as the page lives; returns a function that stops it. */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  const fn = handler as Listener;
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(fn);
  if (!subscribed) {
    subscribed = true;
    currentTransport().subscribe(deliver);
  }
  return () => {
    listeners.get(event)?.delete(fn);
  };
}
