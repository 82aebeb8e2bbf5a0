import { useEffect, useState } from "react";
import { mcp_status } from "./api";
import type { McpStatus } from "./commands";
import { TitleBar } from "./TitleBar";

export function App() {
  const [status, setStatus] = useState<McpStatus | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    mcp_status().then(setStatus, (e: unknown) => setError(String(e)));
  }, []);

  return (
    <div className="app">
      <TitleBar />
      <main className="app-body">
        <h1>Brindlex</h1>
        <p>Assistant server status</p>
        <pre id="mcp-status" data-state={status ? "answered" : error ? "failed" : "waiting"}>
          {status ? JSON.stringify(status) : (error ?? "…")}
        </pre>
      </main>
    </div>
  );
}
