// The only code that knows how the host is reached. Two transports speak one protocol: the
// native web view's script message handler (with reply) and the devhost's loopback HTTP.

export interface BridgeAnswerError {
  code: string;
  message: string;
}

type Answer = { ok: true; value: unknown } | { ok: false; error: BridgeAnswerError };

export interface HostEvent {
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

interface Transport {
  send(body: string): Promise<string>;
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

function nativeTransport(handler: NativeHandler): Transport {
  return {
    async send(body) {
      return String(await handler.postMessage(body));
    },
    subscribe(fn) {
      // The host pushes events by calling window.__zefko.dispatch(event).
      (globalThis as { __zefko?: { dispatch: (e: HostEvent) => void } }).__zefko = { dispatch: fn };
    },
  };
}

function devhostTransport(origin: string, token: string): Transport {
  return {
    async send(body) {
      const res = await fetch(`${origin}/bridge`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Zefko-Token": token },
        body,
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

function currentTransport(): Transport {
  if (transport) return transport;
  const handler = nativeHandler();
  if (handler) {
    transport = nativeTransport(handler);
  } else {
    const token = new URLSearchParams(globalThis.location?.search ?? "").get("token") ?? "";
    transport = devhostTransport(globalThis.location?.origin ?? "", token);
  }
  return transport;
}

/** Calls one host operation; resolves with its value or rejects with a BridgeError. */
export async function call<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  const text = await currentTransport().send(JSON.stringify({ op, args }));
  let answer: Answer;
  try {
    answer = JSON.parse(text) as Answer;
  } catch {
    throw new BridgeError({ code: "failed", message: `${op}: unreadable answer from the host` });
  }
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
