// Evaluates an expression in the native program's page through WebKit's remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER): one connection per evaluation, closed at once, so no inspector
// is attached while the product is being timed. WebSocket is Node's own (--experimental-websocket).

// A page busy with a long render answers only when it is done; a connection that gets no answer at
// all (the inspector now and then drops one made right after another) is tried afresh.
const ANSWER_TIMEOUT_MS = 20_000;
const ATTEMPTS = 3;

// The inspector's HTTP server takes WebSocket frames of at most 128 KiB (libsoup's
// max-incoming-payload-size) and closes the connection on a larger one without a word; a longer
// expression (the injected bundle) is handed over in pieces below that and run from them.
const MAX_FRAME_BYTES = 120 * 1024;
const STAGE = "__zefkoBenchPieces";

async function pageSocket(port: number): Promise<string> {
  const deadline = Date.now() + ANSWER_TIMEOUT_MS;
  for (;;) {
    try {
      const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      // The listing links each target as host/socket/CONNECTION/TARGET/WebPage.
      const match = listing.match(/\/socket\/\d+\/\d+\/WebPage/);
      if (match) return `ws://127.0.0.1:${port}${match[0]}`;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error(`no inspectable page on port ${port}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

interface RemoteObject {
  type: string;
  value?: unknown;
  description?: string;
}

class NoAnswer extends Error {}

/** The frame that asks the page's target to evaluate `expression`. */
function evaluateFrame(targetId: string, expression: string): string {
  const inner = { id: 1, method: "Runtime.evaluate", params: { expression, returnByValue: true } };
  return JSON.stringify({
    id: 1,
    method: "Target.sendMessageToTarget",
    params: { targetId, message: JSON.stringify(inner) },
  });
}

function fits(expression: string): boolean {
  // The target's id is a short number; a long stand-in keeps the estimate on the safe side.
  return Buffer.byteLength(evaluateFrame("x".repeat(32), expression)) <= MAX_FRAME_BYTES;
}

/** The expression's value (JSON-compatible), or a rejection with the page's exception text. */
export async function evaluate<T>(port: number, expression: string): Promise<T> {
  if (typeof WebSocket === "undefined") {
    throw new Error("this Node has no WebSocket client (Node 20.10 or later, with --experimental-websocket)");
  }
  if (!fits(expression)) return evaluateInPieces<T>(port, expression);
  for (let attempt = 1; ; attempt++) {
    try {
      return await evaluateOnce<T>(port, expression);
    } catch (error) {
      if (!(error instanceof NoAnswer) || attempt === ATTEMPTS) throw error;
    }
  }
}

/** A long expression: its text is collected in the page piece by piece, then evaluated globally. */
async function evaluateInPieces<T>(port: number, expression: string): Promise<T> {
  await evaluate(port, `globalThis.${STAGE} = []; true`);
  for (let at = 0; at < expression.length; ) {
    // Escaping can make a piece several times its length on the wire: halve until it fits.
    let length = Math.min(expression.length - at, MAX_FRAME_BYTES);
    let push = "";
    for (;;) {
      push = `globalThis.${STAGE}.push(${JSON.stringify(expression.slice(at, at + length))}); true`;
      if (fits(push)) break;
      length = Math.floor(length / 2);
    }
    await evaluate(port, push);
    at += length;
  }
  return evaluate<T>(
    port,
    `(() => { const text = globalThis.${STAGE}.join(""); delete globalThis.${STAGE}; return (0, eval)(text); })()`,
  );
}

async function evaluateOnce<T>(port: number, expression: string): Promise<T> {
  const url = await pageSocket(port);
  const socket = new WebSocket(url);
  try {
    return await new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => reject(new NoAnswer("the inspector did not answer")), ANSWER_TIMEOUT_MS);
      const finish = (fn: () => void) => {
        clearTimeout(timer);
        fn();
      };
      socket.onerror = () => finish(() => reject(new Error(`inspector connection to ${url} failed`)));
      // A connection that closes before its answer is as good as unanswered: tried afresh.
      socket.onclose = (event) =>
        finish(() =>
          reject(new NoAnswer(`the inspector closed the connection before answering (code ${event.code})`)),
        );
      socket.onmessage = (event) => {
        const message = JSON.parse(String(event.data)) as {
          method?: string;
          params?: { targetInfo?: { targetId: string; type: string }; message?: string };
        };
        // The page's own domains are reached through its target, announced on connection.
        if (message.method === "Target.targetCreated" && message.params?.targetInfo?.type === "page") {
          socket.send(evaluateFrame(message.params.targetInfo.targetId, expression));
        } else if (message.method === "Target.dispatchMessageFromTarget" && message.params?.message) {
          const answer = JSON.parse(message.params.message) as {
            id?: number;
            result?: { result: RemoteObject; wasThrown?: boolean };
            error?: { message: string };
          };
          if (answer.id !== 1) return;
          if (answer.error) return finish(() => reject(new Error(answer.error?.message)));
          const result = answer.result?.result;
          if (answer.result?.wasThrown)
            return finish(() => reject(new Error(result?.description ?? "thrown")));
          finish(() => resolve(result?.value as T));
        }
      };
    });
  } finally {
    // The next connection waits until the inspector has seen this one go.
    const closed = new Promise<void>((done) => {
      socket.onclose = () => done();
      setTimeout(done, 2000);
    });
    socket.close();
    await closed;
  }
}

/**
 * Waits for a job started in the page by bench.start; the first look comes after `expectedMs`,
 * so that no inspector connection falls into the work being timed.
 */
export async function awaitJob<T>(
  port: number,
  id: number,
  expectedMs: number,
  timeoutMs = 60_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  await new Promise((r) => setTimeout(r, expectedMs));
  for (;;) {
    const job = await evaluate<{ done: boolean; value?: T; error?: string }>(
      port,
      `__zefkoBench.outcome(${id})`,
    );
    if (job.done) {
      if (job.error) throw new Error(job.error);
      return job.value as T;
    }
    if (Date.now() > deadline) throw new Error("the page's job did not finish in time");
    await new Promise((r) => setTimeout(r, 250));
  }
}

/**
 * One connection to the page's target kept open, for diagnostics that record while the product
 * runs (the timeline of a tick): the inspector is attached for their whole length.
 */
export class InspectorSession {
  private next = 1;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private readonly listeners: ((method: string, params: unknown) => void)[] = [];

  private constructor(
    private readonly socket: WebSocket,
    private readonly targetId: string,
  ) {
    socket.onmessage = (event) => {
      const message = JSON.parse(String(event.data)) as { method?: string; params?: { message?: string } };
      if (message.method !== "Target.dispatchMessageFromTarget" || !message.params?.message) return;
      const inner = JSON.parse(message.params.message) as {
        id?: number;
        method?: string;
        params?: unknown;
        result?: unknown;
        error?: { message: string };
      };
      if (inner.id !== undefined) {
        const waiter = this.pending.get(inner.id);
        this.pending.delete(inner.id);
        if (inner.error) waiter?.reject(new Error(inner.error.message));
        else waiter?.resolve(inner.result);
      } else if (inner.method) {
        for (const listener of this.listeners) listener(inner.method, inner.params);
      }
    };
  }

  static async open(port: number): Promise<InspectorSession> {
    const url = await pageSocket(port);
    const socket = new WebSocket(url);
    const targetId = await new Promise<string>((resolve, reject) => {
      const timer = setTimeout(
        () => reject(new Error("the inspector did not announce the page")),
        ANSWER_TIMEOUT_MS,
      );
      socket.onerror = () => reject(new Error(`inspector connection to ${url} failed`));
      socket.onmessage = (event) => {
        const message = JSON.parse(String(event.data)) as {
          method?: string;
          params?: { targetInfo?: { targetId: string; type: string } };
        };
        if (message.method === "Target.targetCreated" && message.params?.targetInfo?.type === "page") {
          clearTimeout(timer);
          resolve(message.params.targetInfo.targetId);
        }
      };
    });
    return new InspectorSession(socket, targetId);
  }

  send<T>(method: string, params: Record<string, unknown> = {}): Promise<T> {
    const id = this.next++;
    const frame = JSON.stringify({
      id,
      method: "Target.sendMessageToTarget",
      params: { targetId: this.targetId, message: JSON.stringify({ id, method, params }) },
    });
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${method}`)), ANSWER_TIMEOUT_MS);
      this.pending.set(id, {
        resolve: (v) => {
          clearTimeout(timer);
          resolve(v as T);
        },
        reject: (e) => {
          clearTimeout(timer);
          reject(e);
        },
      });
      this.socket.send(frame);
    });
  }

  on(listener: (method: string, params: unknown) => void): void {
    this.listeners.push(listener);
  }

  async close(): Promise<void> {
    const closed = new Promise<void>((done) => {
      this.socket.onclose = () => done();
      setTimeout(done, 2000);
    });
    this.socket.close();
    await closed;
  }
}
