// The little of Node's file system that the guard tests use to read what ships (the tests run in
// Node; the page never does).
declare module "node:fs" {
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function readdirSync(path: string, options: { recursive: true }): string[];
}
