// The platform's question dialogs. In the desktop window `confirm` answers through a promise (the
// shell shows a dialog without blocking the page); in a browser it answers at once.
export async function askConfirm(question: string): Promise<boolean> {
  try {
    return (await Promise.resolve(window.confirm(question) as boolean | Promise<boolean>)) === true;
  } catch {
    return false;
  }
}

// The typed answer, or null when the dialog was cancelled.
export async function askText(question: string, initial: string): Promise<string | null> {
  try {
    const answer = await Promise.resolve(window.prompt(question, initial) as string | null | Promise<string | null>);
    return typeof answer === "string" ? answer : null;
  } catch {
    return null;
  }
}
