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
