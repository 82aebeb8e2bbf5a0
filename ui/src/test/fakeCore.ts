// For component tests: a scripted core at the bridge seam. Each command answers from its script;
// `hold` keeps the next answers of a command back until the test releases them, in any order.
import type { AccountConfig, FolderInfo, MessageMeta } from "../commands";
import { account } from "./fixtures";
import { recordingTransport } from "./recording";

type Script = (args: Record<string, unknown>) => unknown;

export interface Held {
  cmd: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

export function fakeCore(script: Record<string, Script> = {}) {
  const scripts = new Map(Object.entries(script));
  const holding = new Set<string>();
  const held: Held[] = [];
  const rec = recordingTransport(async (cmd, raw) => {
    const args = (raw ?? {}) as Record<string, unknown>;
    if (holding.has(cmd)) {
      return new Promise((resolve, reject) => held.push({ cmd, args, resolve, reject }));
    }
    const fn = scripts.get(cmd);
    return fn ? fn(args) : null;
  });
  return {
    calls: rec.calls,
    emit: rec.emit,
    on(cmd: string, fn: Script) {
      scripts.set(cmd, fn);
    },
    hold(cmd: string) {
      holding.add(cmd);
    },
    release(cmd: string) {
      holding.delete(cmd);
    },
    // The held calls of a command, oldest first (taken out of the list).
    take(cmd: string, match: (args: Record<string, unknown>) => boolean = () => true): Held {
      const i = held.findIndex((h) => h.cmd === cmd && match(h.args));
      if (i < 0) throw new Error(`no held call of ${cmd}; held: ${held.map((h) => h.cmd).join(", ")}`);
      return held.splice(i, 1)[0];
    },
    named(cmd: string) {
      return rec.calls.filter((c) => c.cmd === cmd).map((c) => c.args as Record<string, unknown>);
    },
  };
}

export const testAccount = (id: string, email: string, over: Partial<AccountConfig> = {}): AccountConfig =>
  account(id, { email, username: email, smtp_port: 587, ...over });

export const folder = (name: string, over: Partial<FolderInfo> = {}): FolderInfo => ({
  name,
  display_name: name,
  delimiter: ".",
  selectable: true,
  ...over,
});

export const row = (uid: number, subject: string, date = "2026-03-01T10:00:00+00:00"): MessageMeta => ({
  uid,
  subject,
  from_name: `Sender ${uid}`,
  from_addr: `s${uid}@example.org`,
  date,
  seen: false,
  flagged: false,
});
