// The host's narrow HTTP transport and account calls. The page never holds the password after
// handing it over once: the host keeps it in the platform's secret store and adds the
// Authorization header to requests for the account's own server itself.
import { BridgeError, call } from "../shell";

export interface HttpAnswer {
  status: number;
  /** Names in lower case. */
  headers: Record<string, string>;
  body: string;
  /** Where the answer came from, after redirects within the server. */
  url: string;
}

export interface HostAccount {
  origin: string;
  hasPassword: boolean;
  secretStore: boolean;
}

export type Http = (
  method: string,
  url: string,
  headers?: Record<string, string>,
  body?: string,
) => Promise<HttpAnswer>;

/** Why a sync stopped, as the panel words it. */
export type FailureKind =
  "auth" | "certificate" | "offline" | "server" | "no-secret-store" | "not-caldav" | "insecure" | "failed";

export class SyncFailure extends Error {
  readonly kind: FailureKind;
  constructor(kind: FailureKind, message: string) {
    super(message);
    this.name = "SyncFailure";
    this.kind = kind;
  }
  /** A wrong password or a refused certificate: retrying cannot help until the person acts. */
  get stopsSync(): boolean {
    return this.kind === "auth" || this.kind === "certificate" || this.kind === "no-secret-store";
  }
}

export function failureOf(error: unknown): SyncFailure {
  if (error instanceof SyncFailure) return error;
  if (error instanceof BridgeError) {
    switch (error.code) {
      case "certificate":
        return new SyncFailure("certificate", error.message);
      case "network":
      case "timeout":
        return new SyncFailure("offline", error.message);
      case "no-secret-store":
        return new SyncFailure("no-secret-store", error.message);
      case "forbidden":
        return new SyncFailure("insecure", error.message);
      default:
        return new SyncFailure("failed", error.message);
    }
  }
  return new SyncFailure("failed", error instanceof Error ? error.message : String(error));
}

export const hostHttp: Http = async (method, url, headers = {}, body) => {
  try {
    return await call<HttpAnswer>("http.request", {
      method,
      url,
      headers,
      ...(body === undefined ? {} : { body }),
    });
  } catch (error) {
    throw failureOf(error);
  }
};

/** Tells the host which server and user to sync with; a password given is stored, never read back. */
export async function setHostAccount(server: string, user: string, password?: string): Promise<HostAccount> {
  try {
    return await call<HostAccount>("sync.account", { server, user, ...(password ? { password } : {}) });
  } catch (error) {
    throw failureOf(error);
  }
}

export async function forgetHostAccount(): Promise<void> {
  await call("sync.forget");
}
