// What a failure says to the user, and the handler of failures nobody needs to hear about.

// The core answers with its text; the platform throws errors, also DOM exceptions of another realm.
export const errorText = (e: unknown): string =>
  typeof e === "string" ? e : typeof (e as { message?: unknown } | null)?.message === "string" ? (e as { message: string }).message : String(e);

export const ignore = () => undefined;
