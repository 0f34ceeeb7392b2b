// How the sync panel words a failure.
import type { FailureKind } from "./transport";

const MESSAGES: Record<FailureKind, string> = {
  auth: "用户名或密码不对，同步已停止",
  certificate: "服务器的证书不受信任，同步已停止",
  offline: "连不上服务器，稍后自动重试",
  server: "服务器出错，稍后自动重试",
  "no-secret-store": "这台电脑没有可用的密钥存储，无法保存密码",
  "not-caldav": "在这个地址找不到 CalDAV 日历",
  insecure: "只能用 https:// 连接（本机地址除外）",
  failed: "同步失败",
};

export function failureMessage(kind: FailureKind): string {
  return MESSAGES[kind];
}
