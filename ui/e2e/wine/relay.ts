// The loopback relay of the WebView2 STAND-IN (host/tests/windows/fake_webview2_runtime): the
// page zefko.exe shows under Wine, opened in Debian's Chromium. The stand-in, inside zefko.exe,
// connects to this relay over TCP on 127.0.0.1 (Wine's Winsock) and both sides send one JSON
// object per line. What the runtime would do in its browser process happens here:
// - an address the program navigates to opens in Chromium; every navigation of the main frame
//   first asks the program's NavigationStarting handler (Cancel honoured);
// - every request the page makes goes to the program's WebResourceRequested handler and is
//   fulfilled with the status, headers and body the stand-in read back from its response;
// - the init script below gives the page window.chrome.webview: postMessage reaches
//   WebMessageReceived with the document's address as Source, PostWebMessageAsJson arrives as
//   a message event, window.open asks NewWindowRequested (Handled honoured);
// - the controller's bounds and rasterization scale size the CSS viewport;
// - the runtime's own key and wheel handling that its settings switch off is played here from
//   those settings (reload on F5 and Ctrl+R, the find bar on Ctrl+F, printing on Ctrl+P, zoom on
//   Ctrl+wheel and Ctrl+plus/minus), and its context menu shows where the page lets it;
// - a mouse press in the page gives the web view's window the keyboard focus;
// - a renderer crash or the browser process's end can be requested, and is reported as
//   ProcessFailed; after the latter the program makes a new environment, whose page opens anew.
// Assumptions are those written in the stand-in's source, with their references.
import { createServer, type Server, type Socket } from "node:net";
import type { Browser, BrowserContext, CDPSession, Page, Request, Route } from "playwright-core";

interface Viewport {
  width: number;
  height: number;
  scale: number;
  zoom: number;
  visible: boolean;
}

type Message = Record<string, unknown> & { t: string };

/** What the runtime did of its own accord because a setting let it. */
export interface RuntimeActions {
  reloads: number;
  findBars: number;
  prints: number;
  zooms: number;
  menus: { shown: boolean; target: string }[];
}

// The page side of the seam: window.chrome.webview as the runtime gives it, and the runtime's
// own reactions to keys, wheel and right-click, reported to the relay after the page's handlers
// had their say.
const INIT_SCRIPT = `(() => {
  const channel = new EventTarget();
  window.__zefkoStandIn = { deliver: (data) => channel.dispatchEvent(new MessageEvent("message", { data })) };
  window.chrome = window.chrome ?? {};
  window.chrome.webview = {
    postMessage(message) {
      window.__zefkoStandInPost(JSON.stringify(message), typeof message === "string" ? message : null);
    },
    addEventListener: (type, listener) => channel.addEventListener(type, listener),
    removeEventListener: (type, listener) => channel.removeEventListener(type, listener),
  };
  window.open = (url) => {
    window.__zefkoStandInOpen(String(new URL(url ?? "about:blank", location.href)));
    return null;
  };
  // A press in the page gives the browser's window the keyboard focus, as a click does.
  window.addEventListener("mousedown", () => window.__zefkoStandInPointer(), true);
  const after = (event, report) => setTimeout(() => { if (!event.defaultPrevented) report(); }, 0);
  window.addEventListener("keydown", (e) => {
    const key = { key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey };
    after(e, () => window.__zefkoStandInKey(key));
  });
  window.addEventListener("wheel", (e) => {
    if (e.ctrlKey) after(e, () => window.__zefkoStandInWheel(e.deltaY));
  }, { passive: false });
  window.addEventListener("contextmenu", (e) => {
    const target = e.target instanceof Element ? (e.target.id || e.target.tagName.toLowerCase()) : "";
    setTimeout(() => window.__zefkoStandInMenu(!e.defaultPrevented, target), 0);
  });
})();`;

// Playwright's resource types as the runtime's COREWEBVIEW2_WEB_RESOURCE_CONTEXT.
const CONTEXTS: Record<string, number> = {
  document: 1,
  stylesheet: 2,
  image: 3,
  media: 4,
  font: 5,
  script: 6,
  xhr: 7,
  fetch: 8,
  eventsource: 10,
  websocket: 11,
  manifest: 12,
};

export class StandInRelay {
  /** Every recorded call of the program: settings, visibility, focus, scale, colour. */
  readonly calls: { name: string; value: unknown }[] = [];
  settings: Record<string, boolean> = {};
  viewport: Viewport = { width: 0, height: 0, scale: 1, zoom: 1, visible: true };
  /** Whether the web view's window has the keyboard focus. */
  focused = false;
  /** Breaches of the runtime's threading rule, as the stand-in saw them. */
  readonly reentered: string[] = [];
  /** Addresses the program navigated to, and the responses it gave, in order. */
  readonly navigated: string[] = [];
  readonly responses: { uri: string; status: number; reason: string; headers: [string, string][] }[] = [];
  readonly windowsOpened: string[] = [];
  /** The page's messages to the program and the program's messages to the page, parsed. */
  readonly fromPage: Record<string, unknown>[] = [];
  readonly toPage: Record<string, unknown>[] = [];
  readonly actions: RuntimeActions = { reloads: 0, findBars: 0, prints: 0, zooms: 0, menus: [] };
  /** The page currently shown; a new one after a renderer crash and reload. */
  page: Page | undefined;

  private socket: Socket | undefined;
  private buffered = "";
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (m: Message) => void; timer: NodeJS.Timeout }>();
  private context: BrowserContext | undefined;
  private cdp: CDPSession | undefined;
  private crashed = false;
  private source = "";
  private expectedNavigation: string | undefined;
  private posts: Promise<unknown> = Promise.resolve();
  private userZoom = 1;
  private connectedResolve!: () => void;
  readonly connected = new Promise<void>((resolve) => {
    this.connectedResolve = resolve;
  });
  private pageResolve!: (page: Page) => void;
  /** Resolves with the first page the program navigated. */
  readonly firstPage = new Promise<Page>((resolve) => {
    this.pageResolve = resolve;
  });

  private constructor(
    private readonly browser: Browser,
    private readonly server: Server,
  ) {}

  /** Listens on a free loopback port for the stand-in of one zefko.exe. */
  static async listen(browser: Browser): Promise<{ relay: StandInRelay; port: number }> {
    const server = createServer();
    const relay = new StandInRelay(browser, server);
    server.on("connection", (socket) => relay.accept(socket));
    await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
    const address = server.address();
    if (address === null || typeof address === "string") throw new Error("the relay has no port");
    return { relay, port: address.port };
  }

  async close(): Promise<void> {
    for (const { timer } of this.waiting.values()) clearTimeout(timer);
    this.waiting.clear();
    this.socket?.destroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
    await this.context?.close().catch(() => {});
  }

  /** Asks the stand-in about the program's windows (see its probe.cpp). */
  probe<T = Record<string, unknown>>(what: string, extra: Record<string, unknown> = {}): Promise<T> {
    return this.ask({ t: "probe", what, ...extra }) as Promise<T>;
  }

  /** Ends the page's renderer, as a crash of it would. */
  async crashRenderer(): Promise<void> {
    const cdp = await this.pageSession();
    await cdp.send("Page.crash").catch(() => {});
  }

  /**
   * Ends the runtime's browser process: its page goes with it, and the program hears of it as
   * ProcessFailed. A new environment is a new browser process (the same user data folder, so
   * the same browser context here).
   */
  async endBrowserProcess(): Promise<void> {
    const page = this.currentPage();
    this.crashed = true;
    this.focused = false;
    await page.close().catch(() => {});
    this.send({ t: "failed", kind: 0 }); // COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
  }

  /** Presses a key as a person at the keyboard: it reaches the page only while the web view has the focus. */
  async press(key: string): Promise<void> {
    await this.requireFocus(key);
    await this.currentPage().keyboard.press(key);
  }

  async type(text: string): Promise<void> {
    await this.requireFocus(text);
    await this.currentPage().keyboard.type(text);
  }

  // ---- the line to the stand-in ------------------------------------------------------------

  private accept(socket: Socket): void {
    if (this.socket) {
      socket.destroy();
      return;
    }
    this.socket = socket;
    socket.setNoDelay(true);
    socket.setEncoding("utf8");
    socket.on("data", (chunk: string) => {
      this.buffered += chunk;
      for (let end = this.buffered.indexOf("\n"); end >= 0; end = this.buffered.indexOf("\n")) {
        const line = this.buffered.slice(0, end);
        this.buffered = this.buffered.slice(end + 1);
        if (line.trim()) void this.receive(JSON.parse(line) as Message);
      }
    });
    socket.on("error", () => {});
    this.connectedResolve();
  }

  private send(message: Message): void {
    this.socket?.write(`${JSON.stringify(message)}\n`);
  }

  private ask(message: Message): Promise<Message> {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      // A program whose thread is stuck answers nothing: say so rather than hang.
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        reject(new Error(`the stand-in did not answer ${JSON.stringify(message)}`));
      }, 30_000);
      this.waiting.set(id, { resolve, timer });
      this.send({ ...message, id });
    });
  }

  private async receive(m: Message): Promise<void> {
    switch (m.t) {
      case "hello":
        this.settings = { ...(m.settings as Record<string, boolean>) };
        break;
      case "response":
      case "navigation":
      case "window":
      case "probe": {
        const waiting = this.waiting.get(m.id as number);
        this.waiting.delete(m.id as number);
        if (waiting) clearTimeout(waiting.timer);
        waiting?.resolve(m);
        break;
      }
      case "call": {
        const name = m.name as string;
        this.calls.push({ name, value: m.value });
        if (name.startsWith("settings.")) this.settings[name.slice("settings.".length)] = m.value as boolean;
        break;
      }
      case "focus":
        this.focused = m.focused as boolean;
        break;
      case "reentered":
        this.reentered.push(m.what as string);
        break;
      case "viewport":
        this.viewport = m as unknown as Viewport;
        await this.applyViewport();
        break;
      case "navigate":
        await this.navigate(m.uri as string);
        break;
      case "reload":
        await this.reload();
        break;
      case "post":
        this.post(m.json as string);
        break;
    }
  }

  // ---- the browser side ----------------------------------------------------------------------

  private async ensureContext(): Promise<BrowserContext> {
    if (this.context) return this.context;
    const context = await this.browser.newContext({ viewport: null });
    await context.addInitScript({ content: INIT_SCRIPT });
    await context.exposeBinding("__zefkoStandInPost", ({ frame }, json: string, text: string | null) => {
      this.fromPage.push(JSON.parse(text ?? json));
      this.send({ t: "message", source: frame.url(), json, ...(text === null ? {} : { text }) });
    });
    await context.exposeBinding("__zefkoStandInOpen", async (_source, uri: string) => {
      const answer = await this.ask({ t: "window", uri, user: true });
      if (!answer.handled) {
        this.windowsOpened.push(uri);
        await (await context.newPage()).goto(uri).catch(() => {});
      }
    });
    await context.exposeBinding("__zefkoStandInKey", (_source, key: Record<string, unknown>) =>
      this.runtimeKey(key),
    );
    await context.exposeBinding("__zefkoStandInPointer", () => this.send({ t: "pointer" }));
    await context.exposeBinding("__zefkoStandInWheel", (_source, delta: number) => this.runtimeWheel(delta));
    await context.exposeBinding("__zefkoStandInMenu", (_source, unprevented: boolean, target: string) => {
      this.actions.menus.push({
        shown: unprevented && this.settings.AreDefaultContextMenusEnabled !== false,
        target,
      });
    });
    await context.route("**/*", (route) => this.serve(route));
    this.context = context;
    return context;
  }

  private async newPage(): Promise<Page> {
    const context = await this.ensureContext();
    const page = await context.newPage();
    this.page = page;
    this.cdp = undefined;
    this.crashed = false;
    page.on("crash", () => {
      this.crashed = true;
      this.send({ t: "failed", kind: 1 }); // COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
    });
    page.on("load", () => {
      if (this.page === page) this.send({ t: "navigated", success: true });
    });
    await this.applyViewport();
    return page;
  }

  private currentPage(): Page {
    if (!this.page) throw new Error("the program has shown no page yet");
    return this.page;
  }

  private async pageSession(): Promise<CDPSession> {
    const page = this.currentPage();
    this.cdp ??= await page.context().newCDPSession(page);
    return this.cdp;
  }

  private async navigate(uri: string): Promise<void> {
    this.navigated.push(uri);
    this.source = uri;
    if (!this.page || this.crashed) await this.newPage();
    const page = this.currentPage();
    this.pageResolve(page);
    this.expectedNavigation = uri;
    await page.goto(uri).catch(() => {
      if (this.page === page && !this.crashed) this.send({ t: "navigated", success: false, status: 0 });
    });
  }

  private async reload(): Promise<void> {
    if (!this.page || this.crashed) {
      const crashed = this.page;
      await this.newPage();
      await crashed?.close().catch(() => {});
      this.expectedNavigation = this.source;
      await this.currentPage()
        .goto(this.source)
        .catch(() => {});
      return;
    }
    this.expectedNavigation = this.page.url();
    await this.page.reload().catch(() => {});
  }

  private post(json: string): void {
    this.toPage.push(JSON.parse(json));
    const page = this.page;
    if (!page || this.crashed) return;
    // In order, and lost like the runtime's when no document is there to take them.
    this.posts = this.posts
      .then(() =>
        page.evaluate((text) => {
          const standIn = (window as unknown as { __zefkoStandIn?: { deliver(data: unknown): void } })
            .__zefkoStandIn;
          standIn?.deliver(JSON.parse(text));
        }, json),
      )
      .catch(() => {});
  }

  private async applyViewport(): Promise<void> {
    const { width, height, scale, zoom, visible } = this.viewport;
    if (!this.page || this.crashed || width <= 0 || height <= 0) return;
    const factor = scale * zoom * this.userZoom;
    const cdp = await this.pageSession();
    await cdp
      .send("Emulation.setDeviceMetricsOverride", {
        width: Math.round(width / factor),
        height: Math.round(height / factor),
        deviceScaleFactor: scale,
        mobile: false,
      })
      .catch(() => {});
    await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: visible }).catch(() => {});
  }

  private async serve(route: Route): Promise<void> {
    const request: Request = route.request();
    const main = request.isNavigationRequest() && request.frame() === request.frame().page().mainFrame();
    if (main) {
      const user = this.expectedNavigation !== request.url();
      this.expectedNavigation = undefined;
      const decided = await this.ask({
        t: "navigation",
        uri: request.url(),
        user,
        redirected: request.redirectedFrom() !== null,
      });
      if (decided.cancel) {
        await route.abort("aborted").catch(() => {});
        return;
      }
    }
    const answer = await this.ask({
      t: "request",
      uri: request.url(),
      method: request.method(),
      context: CONTEXTS[request.resourceType()] ?? 13,
    });
    if (typeof answer.status !== "number") {
      // No response from the program: the runtime would go to the network, which the tests do
      // not have.
      await route.abort("internetdisconnected").catch(() => {});
      return;
    }
    const headers = answer.headers as [string, string][];
    this.responses.push({
      uri: request.url(),
      status: answer.status,
      reason: answer.reason as string,
      headers,
    });
    const merged: Record<string, string> = {};
    for (const [name, value] of headers) {
      merged[name] = name in merged ? `${merged[name]}, ${value}` : value;
    }
    await route
      .fulfill({ status: answer.status, headers: merged, body: Buffer.from(answer.body as string, "base64") })
      .catch(() => {});
  }

  // ---- the runtime's own keys, wheel and menu -------------------------------------------------

  private async runtimeKey(key: Record<string, unknown>): Promise<void> {
    if (this.settings.AreBrowserAcceleratorKeysEnabled === false) {
      // Zoom keys are browser accelerators too.
      return;
    }
    const name = String(key.key).toLowerCase();
    if (name === "f5" || (key.ctrl && name === "r")) {
      this.actions.reloads += 1;
      await this.reload();
    } else if (key.ctrl && name === "f") {
      this.actions.findBars += 1;
    } else if (key.ctrl && name === "p") {
      this.actions.prints += 1;
    } else if (
      key.ctrl &&
      (name === "+" || name === "=" || name === "-") &&
      this.settings.IsZoomControlEnabled
    ) {
      await this.zoomBy(name === "-" ? 1 / 1.1 : 1.1);
    }
  }

  private async runtimeWheel(delta: number): Promise<void> {
    if (this.settings.IsZoomControlEnabled === false) return;
    await this.zoomBy(delta < 0 ? 1.1 : 1 / 1.1);
  }

  private async zoomBy(factor: number): Promise<void> {
    this.actions.zooms += 1;
    this.userZoom *= factor;
    await this.applyViewport();
  }

  // The focus a click gave comes back from the program's thread a moment after the click.
  private async requireFocus(what: string): Promise<void> {
    for (let waited = 0; !this.focused && waited < 2_000; waited += 50) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    if (!this.focused) {
      throw new Error(`the web view does not have the keyboard focus, so "${what}" went to the host window`);
    }
  }
}
