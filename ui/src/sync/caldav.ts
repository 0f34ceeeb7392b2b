// The few CalDAV requests sync needs, over the host's transport: discovery (the well-known
// address, the principal, its calendar home), the to-do calendars, MKCALENDAR, sync-collection
// with a token, a listing of ETags where that is missing, calendar-multiget, PUT and DELETE
// with their preconditions.
import { type Http, type HttpAnswer, SyncFailure } from "./transport";

const DAV = "DAV:";
const CALDAV = "urn:ietf:params:xml:ns:caldav";
const XML = { "Content-Type": "application/xml; charset=utf-8" };

export interface Calendar {
  url: string;
  name: string;
}

export interface ServerObject {
  url: string;
  etag: string | null;
  data: string;
}

export interface CollectionChanges {
  /** Members changed since the token (all members without one), with their ETags. */
  changed: Map<string, string | null>;
  removed: Set<string>;
  /** The new token; null when the server keeps none. */
  token: string | null;
  /** Every member is listed: members not listed are gone. */
  complete: boolean;
}

function escapeXml(text: string): string {
  return text.replace(/[<>&'"]/g, (c) => `&#${c.charCodeAt(0)};`);
}

function parseXml(answer: HttpAnswer): Document {
  const doc = new DOMParser().parseFromString(answer.body, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) {
    throw new SyncFailure("not-caldav", `the server's answer is not XML (${answer.url})`);
  }
  return doc;
}

function children(node: Element | Document, ns: string, name: string): Element[] {
  return Array.from(node.getElementsByTagNameNS(ns, name));
}

function text(node: Element | Document, ns: string, name: string): string | null {
  return children(node, ns, name)[0]?.textContent?.trim() ?? null;
}

/** Each response of a multistatus: its absolute URL, the status of its propstat that is 200. */
interface DavResponse {
  url: string;
  status: number;
  props: Element | null;
}

function statusCode(line: string | null): number {
  const m = /\s(\d{3})\s?/.exec(line ?? "");
  return m ? Number(m[1]) : 0;
}

function responses(answer: HttpAnswer): DavResponse[] {
  const doc = parseXml(answer);
  return children(doc, DAV, "response").map((response) => {
    const href = text(response, DAV, "href") ?? "";
    const ok = children(response, DAV, "propstat").find((p) => statusCode(text(p, DAV, "status")) === 200);
    const direct = Array.from(response.children).find((c) => c.localName === "status");
    return {
      url: new URL(href, answer.url).href,
      status: direct ? statusCode(direct.textContent) : ok ? 200 : 404,
      props: ok ? (children(ok, DAV, "prop")[0] ?? null) : null,
    };
  });
}

function check(answer: HttpAnswer, what: string, accepted: number[]): HttpAnswer {
  if (accepted.includes(answer.status)) return answer;
  if (answer.status === 401)
    throw new SyncFailure("auth", `the server refused the user name or password (${what})`);
  if (answer.status >= 500) throw new SyncFailure("server", `the server failed: ${answer.status} (${what})`);
  throw new SyncFailure("failed", `unexpected answer ${answer.status} to ${what} (${answer.url})`);
}

export class CalDavClient {
  constructor(private readonly http: Http) {}

  private async propfind(url: string, depth: "0" | "1", props: string): Promise<DavResponse[]> {
    const body = `<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:c="${CALDAV}"><d:prop>${props}</d:prop></d:propfind>`;
    const answer = await this.http("PROPFIND", url, { ...XML, Depth: depth }, body);
    return responses(check(answer, "PROPFIND", [207]));
  }

  /** The calendar home of the account behind `server` (an address the person typed). */
  async discover(server: string): Promise<string> {
    const start = new URL(server);
    const candidates = [new URL("/.well-known/caldav", start).href, start.href];
    let lastFailure: unknown;
    for (const candidate of candidates) {
      try {
        const [principal] = await this.propfind(candidate, "0", "<d:current-user-principal/>");
        const principalHref = principal?.props ? text(principal.props, DAV, "href") : null;
        if (!principal || !principalHref) continue;
        const principalUrl = new URL(principalHref, principal.url).href;
        const [home] = await this.propfind(principalUrl, "0", "<c:calendar-home-set/>");
        const homeHref = home?.props ? text(home.props, DAV, "href") : null;
        if (homeHref) return new URL(homeHref, home.url).href;
      } catch (error) {
        if (error instanceof SyncFailure && error.kind !== "failed" && error.kind !== "not-caldav")
          throw error;
        lastFailure = error;
      }
    }
    if (lastFailure instanceof SyncFailure) throw new SyncFailure("not-caldav", lastFailure.message);
    throw new SyncFailure("not-caldav", "no CalDAV calendar home was found at this address");
  }

  /** The calendars of the home that take to-dos. */
  async todoCalendars(home: string): Promise<Calendar[]> {
    const found = await this.propfind(
      home,
      "1",
      "<d:resourcetype/><d:displayname/><c:supported-calendar-component-set/>",
    );
    const out: Calendar[] = [];
    for (const r of found) {
      if (!r.props || children(r.props, CALDAV, "calendar").length === 0) continue;
      const components = children(r.props, CALDAV, "comp").map((c) => c.getAttribute("name")?.toUpperCase());
      // A server that names no set takes every component.
      const set = children(r.props, CALDAV, "supported-calendar-component-set").length > 0;
      if (set && !components.includes("VTODO")) continue;
      const name =
        text(r.props, DAV, "displayname") ||
        decodeURIComponent(new URL(r.url).pathname.split("/").filter(Boolean).pop() ?? "");
      out.push({ url: r.url.endsWith("/") ? r.url : `${r.url}/`, name });
    }
    return out;
  }

  /** Makes a to-do calendar named `name` in the home; its address. */
  async makeCalendar(home: string, name: string): Promise<Calendar> {
    const url = new URL(`zefko-${crypto.randomUUID().slice(0, 8)}/`, home).href;
    const body =
      `<?xml version="1.0" encoding="utf-8"?><c:mkcalendar xmlns:d="DAV:" xmlns:c="${CALDAV}"><d:set><d:prop>` +
      `<d:displayname>${escapeXml(name)}</d:displayname>` +
      `<c:supported-calendar-component-set><c:comp name="VTODO"/></c:supported-calendar-component-set>` +
      "</d:prop></d:set></c:mkcalendar>";
    check(await this.http("MKCALENDAR", url, XML, body), "MKCALENDAR", [201]);
    return { url, name };
  }

  /**
   * What changed since `token` (RFC 6578); every member when the token is null. Answers null when
   * the server has no sync-collection or no longer knows the token: then compare ETags.
   */
  async syncCollection(calendar: string, token: string | null): Promise<CollectionChanges | null> {
    const body =
      `<?xml version="1.0" encoding="utf-8"?><d:sync-collection xmlns:d="DAV:">` +
      `<d:sync-token>${token === null ? "" : escapeXml(token)}</d:sync-token><d:sync-level>1</d:sync-level>` +
      "<d:prop><d:getetag/></d:prop></d:sync-collection>";
    const answer = await this.http("REPORT", calendar, { ...XML, Depth: "1" }, body);
    if (answer.status !== 207) {
      if (answer.status === 401 || answer.status >= 500) check(answer, "REPORT sync-collection", [207]);
      return null;
    }
    const changed = new Map<string, string | null>();
    const removed = new Set<string>();
    for (const r of responses(answer)) {
      if (r.url === calendar || r.url === calendar.replace(/\/$/, "")) continue;
      if (r.status === 404) removed.add(r.url);
      else changed.set(r.url, r.props ? text(r.props, DAV, "getetag") : null);
    }
    return { changed, removed, token: text(parseXml(answer), DAV, "sync-token"), complete: token === null };
  }

  /** Every member with its ETag (for servers without sync-collection). */
  async listEtags(calendar: string): Promise<CollectionChanges> {
    const changed = new Map<string, string | null>();
    for (const r of await this.propfind(calendar, "1", "<d:getetag/><d:resourcetype/>")) {
      if (r.url === calendar || r.url === calendar.replace(/\/$/, "")) continue;
      if (r.props && children(r.props, DAV, "collection").length > 0) continue;
      changed.set(r.url, r.props ? text(r.props, DAV, "getetag") : null);
    }
    return { changed, removed: new Set(), token: null, complete: true };
  }

  async multiget(calendar: string, urls: string[]): Promise<ServerObject[]> {
    if (urls.length === 0) return [];
    const hrefs = urls.map((u) => `<d:href>${escapeXml(new URL(u).pathname)}</d:href>`).join("");
    const body =
      `<?xml version="1.0" encoding="utf-8"?><c:calendar-multiget xmlns:d="DAV:" xmlns:c="${CALDAV}">` +
      `<d:prop><d:getetag/><c:calendar-data/></d:prop>${hrefs}</c:calendar-multiget>`;
    const answer = check(
      await this.http("REPORT", calendar, { ...XML, Depth: "1" }, body),
      "calendar-multiget",
      [207],
    );
    const out: ServerObject[] = [];
    for (const r of responses(answer)) {
      const data = r.props ? text(r.props, CALDAV, "calendar-data") : null;
      if (r.status === 200 && data)
        out.push({ url: r.url, etag: text(r.props as Element, DAV, "getetag"), data });
    }
    return out;
  }

  /** One object as it is now; null when it is gone. */
  async get(url: string): Promise<ServerObject | null> {
    const answer = await this.http("GET", url);
    if (answer.status === 404 || answer.status === 410) return null;
    check(answer, "GET", [200]);
    return { url: answer.url, etag: answer.headers.etag ?? null, data: answer.body };
  }

  /**
   * Writes an object: over the copy with `etag`, or only where none exists (etag null). Answers
   * the new ETag (null when the server gives none), or "conflict" when the precondition failed.
   */
  async put(url: string, data: string, etag: string | null): Promise<{ etag: string | null } | "conflict"> {
    const condition: Record<string, string> = etag === null ? { "If-None-Match": "*" } : { "If-Match": etag };
    const answer = await this.http(
      "PUT",
      url,
      { "Content-Type": "text/calendar; charset=utf-8", ...condition },
      data,
    );
    if (answer.status === 412) return "conflict";
    check(answer, "PUT", [200, 201, 204]);
    return { etag: answer.headers.etag ?? null };
  }

  /** Deletes the copy with `etag`: "conflict" when it changed, "gone" when it already was. */
  async delete(url: string, etag: string | null): Promise<"done" | "conflict" | "gone"> {
    const answer = await this.http("DELETE", url, etag === null ? {} : { "If-Match": etag });
    if (answer.status === 412) return "conflict";
    if (answer.status === 404 || answer.status === 410) return "gone";
    check(answer, "DELETE", [200, 204]);
    return "done";
  }
}
