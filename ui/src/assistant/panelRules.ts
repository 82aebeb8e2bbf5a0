// The assistant panel's pure rules: the port field and the two registration texts.
import type { McpStatus } from "../commands";

// null: blank, the system chooses; a number: that port; "invalid": refused.
export function parsePort(text: string): number | null | "invalid" {
  const s = text.trim();
  if (s === "") return null;
  const n = Number(s);
  return Number.isInteger(n) && n >= 1024 && n <= 65535 ? n : "invalid";
}

export function registrationTexts(status: McpStatus): { claude: string; codex: string } {
  if (!status.url || !status.token) return { claude: "", codex: "" };
  return {
    claude: `claude mcp add --transport http brindlex ${status.url} --header "Authorization: Bearer ${status.token}"`,
    codex: ["[mcp_servers.brindlex]", `url = "${status.url}"`, `bearer_token = "${status.token}"`].join("\n"),
  };
}

// The core's answer to an approval or rejection of an entry that is no longer queued.
export const ACTION_NOT_FOUND = "対象のアクションが見つかりません";

export type Outcome = "sent" | "rejected";

// A card decided in the panel, kept where it stood after its entry has left the queue.
export interface DecidedCard<T> {
  action: T;
  outcome: Outcome;
  index: number;
}

// The cards in queue order, with each decided card put back at the place it had when it was
// decided, so the cards below it do not move up under the pointer meanwhile.
export function cardsWithDecided<T extends { id: string }>(
  pending: readonly T[],
  decided: readonly DecidedCard<T>[],
): { action: T; outcome: Outcome | null }[] {
  const ids = new Set(decided.map((d) => d.action.id));
  const cards: { action: T; outcome: Outcome | null }[] = pending.filter((p) => !ids.has(p.id)).map((action) => ({ action, outcome: null }));
  for (const d of [...decided].sort((a, b) => a.index - b.index)) {
    cards.splice(Math.min(d.index, cards.length), 0, { action: d.action, outcome: d.outcome });
  }
  return cards;
}
